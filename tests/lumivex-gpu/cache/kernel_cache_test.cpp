// A second client loads a kernel the first one compiled; a damaged or foreign
// entry is compiled again, never run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "backend/backend.hpp"
#include "cache/disk_cache.hpp"
#include "cache/temp_names.hpp"
#include "codegen/glsl.hpp"
#include "lumivex-gpu/cache/cache_dir.hpp"
#include "lumivex/gpu/cache_dir.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/vulkan_debug.hpp"
#include "support/buffers.hpp"
#include "support/require.hpp"
#include "support/spirv_forgery.hpp"

namespace lumivex::gpu {
namespace {

namespace fs = std::filesystem;

// data[i] x FACTOR x gain[i] + bias, run with gains of 1 and a bias of 0:
// two buffers and two arguments, so a module that swaps either pair gives
// other results. With `large`, the same after a long chain of arithmetic
// whose difference with itself adds an exact zero: another kernel, whose
// entry is much larger.
KernelSpec scale_spec(bool large = false) {
  KernelSpec s;
  s.name = large ? "cache_scale_large" : "cache_scale";
  s.group = {64, 1, 1};
  s.buffers = {{"data", ElemType::Float, Access::ReadWrite},
               {"gain", ElemType::Float, Access::ReadOnly}};
  s.scalars = {{"n", ScalarType::Uint}, {"bias", ScalarType::Float}};
  s.consts = {{"FACTOR", 3.0f}};
  static const std::string large_body = [] {
    std::string b = "void kernel_main() {\n  uint i = gl_GlobalInvocationID.x;\n";
    b += "  float acc = float(i);\n";
    for (int k = 0; k < 800; ++k) {
      b += "  acc = acc * 0.5f + float(i + " + std::to_string(k) + "u);\n";
    }
    b += "  if (i < n) data[i] = data[i] * FACTOR * gain[i] + bias + (acc - acc);\n}\n";
    return b;
  }();
  // A private array, indexed at run time, so the module holds an array in
  // function storage as most kernels' do; it adds nothing to the result.
  s.body = large ? std::string_view(large_body) : std::string_view(R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  float taps[4];
  for (uint k = 0u; k < 4u; ++k) taps[k] = float(k) * bias;
  if (i < n) data[i] = data[i] * FACTOR * gain[i] + bias + (taps[i & 3u] - taps[i & 3u]);
}
)");
  return s;
}

class KernelCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = test::cache::kernel_cache_dir();
    ASSERT_EQ(runtime_config().kernel_cache_dir, dir_);
  }
  void TearDown() override { EXPECT_EQ(vulkan_debug::validation_message_count(), 0u); }

  // Runs the kernel in a fresh client and returns its statistics.
  GpuClient::Stats run_once(bool large = false) {
    auto client = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
    if (!client) {
      ADD_FAILURE() << client.error().debug();
      return {};
    }
    EXPECT_EQ(client->props().type, DeviceType::Cpu);
    const GpuBuffer buf = test::upload(*client, std::vector<float>{1.0f, 2.0f, -0.5f});
    const GpuBuffer gain = test::upload(*client, std::vector<float>{1.0f, 1.0f, 1.0f});
    const BufferView views[] = {buf.whole(), gain.whole()};
    const ScalarValue scalars[] = {uint32_t{3}, 0.0f};
    auto launched = client->launch(scale_spec(large), {1, 1, 1}, views, scalars);
    EXPECT_TRUE(launched.has_value()) << (launched ? "" : launched.error().debug());
    EXPECT_EQ(test::read_back<float>(*client, buf), (std::vector<float>{3.0f, 6.0f, -1.5f}));
    return client->stats();
  }

  static std::vector<fs::path> entries() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_ / "kernels")) out.push_back(e.path());
    return out;
  }

  // The kernel's entry key and file, as the runtime gives them.
  static KernelKey entry_key(const GpuClient& client, bool large = false) {
    const backend::Compiler& compiler = codegen::vulkan_compiler();
    const KernelSpec spec = scale_spec(large);
    const std::string source = *compiler.generate(spec, 0, spec.key(0));
    return cache::disk_cache_key(Backend::Vulkan, client.props().identity, compiler.identity(),
                                 source);
  }
  static fs::path entry_file(const GpuClient& client, bool large = false) {
    return cache::disk_cache_path(dir_, entry_key(client, large));
  }

  static fs::path dir_;
};

fs::path KernelCache::dir_;

TEST_F(KernelCache, SecondClientLoadsDamagedEntryIsRecompiled) {
  if (!GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0})) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const auto first = run_once();
  EXPECT_EQ(first.compiles, 1u);
  EXPECT_EQ(first.cache_loads, 0u);
  ASSERT_EQ(entries().size(), 1u);

  const auto second = run_once();
  EXPECT_EQ(second.compiles, 0u);
  EXPECT_EQ(second.cache_loads, 1u);

  // Flip a byte of the stored SPIR-V: the checksum no longer matches.
  {
    std::fstream f(entries()[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(64);
    const char c = static_cast<char>(f.peek());
    f.put(static_cast<char>(c ^ 0x5a));
  }
  const auto third = run_once();
  EXPECT_EQ(third.compiles, 1u);
  EXPECT_EQ(third.cache_loads, 0u);

  // The recompiled entry replaced the damaged one.
  const auto fourth = run_once();
  EXPECT_EQ(fourth.cache_loads, 1u);

  // An entry whose header is intact but whose payload is not SPIR-V (a
  // foreign file planted with a matching checksum cannot be built without the
  // key, so overwrite the payload and fix nothing): compiled again.
  fs::resize_file(entries()[0], 40 + 8);
  const auto fifth = run_once();
  EXPECT_EQ(fifth.compiles, 1u);
}

// Whether a note of `kind` naming `path` was made.
bool noted(const std::vector<CacheNote>& notes, CacheNote::Kind kind, const fs::path& path) {
  return std::ranges::any_of(notes, [&](const CacheNote& n) {
    return n.kind == kind &&
           n.what.message().find("\"" + path.string() + "\"") != std::string::npos;
  });
}

std::vector<char> file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void put_bytes(const fs::path& p, const std::vector<char>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(KernelCache, EveryDamagedEntryIsNotedAndRebuilt) {
  auto probe = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!probe) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const fs::path plain = entry_file(*probe, false);
  const fs::path large_plain = entry_file(*probe, true);
  run_once(true);  // another kernel's entry, to copy over this one's
  const auto foreign = file_bytes(large_plain);
  const struct {
    const char* name;
    std::function<std::vector<char>(std::vector<char>)> damage;
  } cases[] = {
      {"truncated",
       [](std::vector<char> b) {
         b.resize(b.size() / 2);
         return b;
       }},
      {"random bytes",
       [](std::vector<char> b) {
         uint32_t x = 12345;
         for (char& c : b) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
         return b;
       }},
      {"header only",
       [](std::vector<char> b) {
         b.resize(40);
         return b;
       }},
      {"another kernel's file", [&](std::vector<char>) { return foreign; }},
      {"a flipped byte",
       [](std::vector<char> b) {
         b[b.size() / 2] ^= 0x5a;
         return b;
       }},
      {"empty", [](std::vector<char>) { return std::vector<char>{}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_once(false);
    ASSERT_TRUE(fs::exists(plain));
    put_bytes(plain, c.damage(file_bytes(plain)));
    test::cache::take_cache_notes();
    const auto again = run_once(false);  // checks the results too
    EXPECT_EQ(again.compiles, 1u);
    EXPECT_EQ(again.cache_loads, 0u);
    EXPECT_TRUE(noted(test::cache::take_cache_notes(), CacheNote::Kind::Damaged, plain));
    // Replaced by the rebuilt entry.
    EXPECT_EQ(run_once(false).cache_loads, 1u);
  }
}

// An entry with a valid header and checksum over code that is not the
// kernel's, as a faulty copy tool (or a file put in its place) would leave
// it: any interface but the kernel's own gives it away, read as the driver
// reads it, and a module that does not validate is damaged too. Every one
// is noted as damaged and rebuilt, the run's results are the kernel's, and
// the rebuilt entry replaces it: the next run loads it.
TEST_F(KernelCache, AModuleWhoseInterfaceDiffersFromItsKernelIsRefused) {
  auto probe = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!probe) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const backend::Compiler& compiler = codegen::vulkan_compiler();
  const KernelSpec spec = scale_spec(false);
  const KernelKey plain_key = entry_key(*probe, false);
  const fs::path plain = cache::disk_cache_path(dir_, plain_key);
  const auto other = [&](auto change) {
    KernelSpec s = spec;
    change(s);
    return *compiler.compile(s, *compiler.generate(s, 0, s.key(0)));
  };
  const std::string source = *compiler.generate(spec, 0, spec.key(0));
  const std::vector<std::byte> own = *compiler.compile(spec, source);
  using test::spirv::forged;
  using test::spirv::line_of;
  using test::spirv::replace_line;
  // Forged from the kernel's own module, each one a module the validator
  // accepts and the driver would run differently from the description.
  const auto overriding_size = forged(own, [](std::string& t) {
    // The built-in that sets the workgroup size wins over LocalSize 64 1 1.
    const std::string size = line_of(t, "= OpConstantComposite %v3uint");
    ASSERT_NE(t.find("BuiltIn WorkgroupSize"), std::string::npos) << t;
    replace_line(t, size,
                 "%forged_32 = OpConstant %uint 32\n"
                 "%gl_WorkGroupSize = OpConstantComposite %v3uint %forged_32 %uint_1 %uint_1");
  });
  const auto decoy_entry = forged(own, [](std::string& t) {
    // "main" runs 32 wide (no built-in overrides it now); a second entry
    // point, declared after it, has the kernel's LocalSize.
    replace_line(t, "OpDecorate %gl_WorkGroupSize BuiltIn WorkgroupSize", "");
    replace_line(
        t, "OpEntryPoint GLCompute %main",
        line_of(t, "OpEntryPoint GLCompute %main") + "\nOpEntryPoint GLCompute %decoy \"decoy\"");
    replace_line(t, "OpExecutionMode %main LocalSize 64 1 1",
                 "OpExecutionMode %main LocalSize 32 1 1\n"
                 "OpExecutionMode %decoy LocalSize 64 1 1");
    t += "%decoy = OpFunction %void None %3\n%decoy_entry = OpLabel\nOpReturn\nOpFunctionEnd\n";
  });
  const auto wrapping_push = forged(own, [](std::string& t) {
    // A third push-constant member at 0xFFFFFFFC: its end wraps to 0 in 32
    // bits, and the block would still read as the kernel's 8 bytes.
    const std::string block = line_of(t, "OpMemberDecorate %LmxScalars 1 Offset 4");
    ASSERT_FALSE(block.empty()) << t;
    replace_line(t, block, block + "\nOpMemberDecorate %LmxScalars 2 Offset 4294967292");
    replace_line(t, "%LmxScalars = OpTypeStruct %uint %float",
                 "%LmxScalars = OpTypeStruct %uint %float %uint");
  });
  // The target of the line that gives `decoration`, as the disassembly names it.
  const auto target_of = [&](const std::string& decoration) {
    const std::string line = line_of(test::spirv::disassembled(own), " " + decoration + "\n");
    const size_t at = line.find("OpDecorate ") + 11;
    return line.substr(at, line.find(' ', at) - at);
  };
  const std::string buffer = target_of("Binding 0");  // data
  const std::string gain = target_of("Binding 1");
  // Each line holding an anchor replaced by its text.
  const auto edited = [&](std::initializer_list<std::pair<std::string, std::string>> edits) {
    return forged(own, [&](std::string& t) {
      for (const auto& [anchor, lines] : edits) replace_line(t, anchor, lines);
    });
  };
  const auto image = forged(own, test::spirv::add_storage_image);
  const auto one_binding =
      edited({{"OpDecorate " + gain + " Binding 1", "OpDecorate " + gain + " Binding 0"}});
  const auto bindings_swapped =
      edited({{"OpDecorate " + buffer + " Binding 0", "OpDecorate " + buffer + " Binding 1"},
              {"OpDecorate " + gain + " Binding 1", "OpDecorate " + gain + " Binding 0"}});
  const auto offsets_swapped = edited(
      {{"OpMemberDecorate %LmxScalars 0 Offset 0", "OpMemberDecorate %LmxScalars 0 Offset 4"},
       {"OpMemberDecorate %LmxScalars 1 Offset 4", "OpMemberDecorate %LmxScalars 1 Offset 0"}});
  const auto member_moved = edited({{"OpMemberDecorate %LmxBuffer_data 0 Offset 0",
                                     "OpMemberDecorate %LmxBuffer_data 0 Offset 16"}});
  // Variables of every other kind a module could add, unused by the code.
  const auto added = [&](const std::string& declarations) {
    return forged(own, [&](std::string& t) {
      replace_line(t, "%main = OpFunction", declarations + line_of(t, "%main = OpFunction"));
    });
  };
  const auto shared_array = added(
      "%forged_pointer = OpTypePointer Workgroup %float\n"
      "%forged_shared = OpVariable %forged_pointer Workgroup\n");
  const auto private_variable = added(
      "%forged_pointer = OpTypePointer Private %float\n"
      "%forged_private = OpVariable %forged_pointer Private\n");
  const auto plain_input = added("%forged_input = OpVariable %_ptr_Input_v3uint Input\n");
  // The buffer's set, its binding, a push-constant member's offset, each
  // moved through a decoration group; the driver applies a group's
  // decorations as if written on each id it names. `line` gives way to
  // `decoration` on a group, which `use` applies.
  const auto through_group = [&](const std::string& line, const std::string& decoration,
                                 const std::string& use) {
    return forged(own, [&](std::string& t) {
      replace_line(
          t, line,
          "OpDecorate %forged_group " + decoration + "\n%forged_group = OpDecorationGroup\n" + use);
    });
  };
  const auto set_by_group =
      through_group("OpDecorate " + buffer + " DescriptorSet 0", "DescriptorSet 1",
                    "OpGroupDecorate %forged_group " + buffer);
  const auto binding_by_group = through_group("OpDecorate " + buffer + " Binding 0", "Binding 5",
                                              "OpGroupDecorate %forged_group " + buffer);
  const auto offset_by_group = through_group("OpMemberDecorate %LmxScalars 0 Offset 0", "Offset 8",
                                             "OpGroupMemberDecorate %forged_group %LmxScalars 0");
  const auto member_moved_by_group =
      through_group("OpMemberDecorate %LmxBuffer_data 0 Offset 0", "Offset 16",
                    "OpGroupMemberDecorate %forged_group %LmxBuffer_data 0");
  // A second set for the buffer beside its own: which one a driver takes
  // depends on the order it reads them in.
  const auto two_sets = forged(own, [&](std::string& t) {
    replace_line(
        t, "OpDecorate " + buffer + " DescriptorSet 0",
        "OpDecorate " + buffer + " DescriptorSet 0\nOpDecorate " + buffer + " DescriptorSet 1");
  });
  // The set through OpDecorateId, whose operand is an id, not a number.
  const auto set_by_id = forged(own, [&](std::string& t) {
    replace_line(t, "OpDecorate " + buffer + " DescriptorSet 0",
                 "OpDecorateId " + buffer + " DescriptorSet 1");
  });
  const auto not_valid = forged(own, [](std::string& t) {
    // An instruction the validator refuses; the interface is untouched.
    replace_line(t, "%main = OpFunction",
                 "%forged_one = OpConstant %float 1\n" + line_of(t, "%main = OpFunction"));
    replace_line(t, "OpFunctionCall %void %kernel_main_",
                 line_of(t, "OpFunctionCall %void %kernel_main_") +
                     "\n%forged_sum = OpIAdd %float %forged_one %forged_one");
  });
  // What the module may cost, each forgery keeping the kernel's interface:
  // a function-local array of 2^26 floats with one store into it (256 MiB
  // per invocation, which the CPU adapter's driver gives every invocation:
  // runs grew to 11-18 GB), and eight more arrays of the kernel's own size,
  // more function storage than its text can make.
  const auto huge_local = forged(own, [](std::string& t) {
    replace_line(t, "%main = OpFunction",
                 "%forged_length = OpConstant %uint 67108864\n"
                 "%forged_array = OpTypeArray %float %forged_length\n"
                 "%forged_pointer = OpTypePointer Function %forged_array\n"
                 "%forged_one = OpConstant %float 1\n" +
                     line_of(t, "%main = OpFunction"));
    replace_line(
        t, "%taps = OpVariable",
        line_of(t, "%taps = OpVariable") + "\n%forged_local = OpVariable %forged_pointer Function");
    const std::string element = line_of(t, "= OpAccessChain %_ptr_Function_float %taps");
    replace_line(t, element,
                 element +
                     "\n%forged_element = OpAccessChain %_ptr_Function_float %forged_local "
                     "%uint_3\nOpStore %forged_element %forged_one");
  });
  const auto more_locals = forged(own, [](std::string& t) {
    std::string locals = line_of(t, "%taps = OpVariable");
    for (int k = 0; k < 8; ++k) {
      locals += "\n%forged_local_" + std::to_string(k) +
                " = OpVariable %_ptr_Function__arr_float_uint_4 Function";
    }
    replace_line(t, "%taps = OpVariable", locals);
  });
  // Every variable counts, not only arrays: a thousand more floats.
  const auto more_floats = forged(own, [](std::string& t) {
    std::string locals = line_of(t, "%taps = OpVariable");
    for (int k = 0; k < 1000; ++k) {
      locals +=
          "\n%forged_float_" + std::to_string(k) + " = OpVariable %_ptr_Function_float Function";
    }
    replace_line(t, "%taps = OpVariable", locals);
  });
  // A chain of structs, each of two of the one before: 2^22 floats in 22
  // types, as one unused null constant (the driver builds every float of it:
  // a run grew from 442 MB to 2.37 GB) and as a function variable (at 2^26,
  // 31 s a run instead of 5; the validator walks the chain as a tree, 10 s
  // of it, so the check refuses it before the validator sees it).
  const auto null_chain =
      forged(own, [](std::string& t) { test::spirv::add_null_struct_chain(t, 22); });
  const auto local_chain =
      forged(own, [](std::string& t) { test::spirv::add_local_struct_chain(t, 22); });
  // A hundred null constants of the kernel's own float[4], each within its
  // largest type.
  const auto null_arrays = forged(own, [](std::string& t) {
    std::string nulls;
    for (int k = 0; k < 100; ++k) {
      nulls += "%forged_null_" + std::to_string(k) + " = OpConstantNull %_arr_float_uint_4\n";
    }
    replace_line(t, "%main = OpFunction", nulls + line_of(t, "%main = OpFunction"));
  });
  // 2^16 calls once the driver has inlined a call tree of 16 levels.
  const auto call_tree = forged(own, [](std::string& t) { test::spirv::add_call_tree(t, 15); });
  // 3,000 additions in the entry point: a module within its size bound with
  // far more code than the kernel's text makes.
  const auto long_code = forged(own, [](std::string& t) {
    std::string code = "%forged_two = OpConstant %uint 2\n" + line_of(t, "%main = OpFunction");
    replace_line(t, "%main = OpFunction", code);
    code.clear();
    for (int k = 0; k < 3000; ++k) {
      code += "%forged_sum_" + std::to_string(k) + " = OpIAdd %uint %forged_two %forged_two\n";
    }
    replace_line(t, "OpFunctionCall %void %kernel_main_",
                 code + line_of(t, "OpFunctionCall %void %kernel_main_"));
  });
  // One decoration group of 32,000 decorations applied to 32,000 ids, 640
  // KB: read by walking every use for each decoration it took a minute, and
  // a consumer that copies each decoration to each target (the validator,
  // a driver) spends the product. And a group of OpDecorateId decorations,
  // which the validator accepts and copies to every target on every load.
  constexpr int kGroupSize = 32000;
  const auto group_product = forged(own, [&](std::string& t) {
    std::string lines;
    lines.reserve(size_t{kGroupSize} * 40);
    for (int k = 0; k < kGroupSize; ++k) lines += "OpDecorate %forged_group Offset 0\n";
    lines += "%forged_group = OpDecorationGroup\nOpGroupDecorate %forged_group";
    for (int k = 0; k < kGroupSize; ++k) lines += " %forged_target_" + std::to_string(k);
    const std::string size = "OpDecorate %gl_WorkGroupSize BuiltIn WorkgroupSize";
    replace_line(t, size, lines + "\n" + size);
  });
  const auto id_group =
      forged(own, [](std::string& t) { test::spirv::add_decoration_id_group(t, 300, 3000); });
  // Told, not asserted: the time depends on the machine.
  for (const auto& [what, module] :
       {std::pair{"a group of 32,000 decorations on 32,000 ids", &group_product},
        std::pair{"an OpDecorateId group of 300 on 3,000 ids", &id_group}}) {
    const auto start = std::chrono::steady_clock::now();
    const auto read = compiler.check_blob(spec, source, *module);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(read.has_value());
    std::printf("%s (%zu bytes) checked and refused in %.1f ms\n", what, module->size(), ms);
  }
  const struct {
    const char* name;
    std::vector<std::byte> module;
    const char* says;
    bool validates;  // so the interface read alone must refuse it
  } cases[] = {
      {"workgroup", other([](KernelSpec& s) {
         s.group = {32, 1, 1};
       }),
       "workgroup", true},
      {"bindings", other([](KernelSpec& s) {
         s.buffers.push_back({"more", ElemType::Float, Access::ReadWrite});
         s.body =
             "void kernel_main() { uint i = gl_GlobalInvocationID.x;\n"
             "  if (i < n) data[i] = more[i] * FACTOR; }\n";
       }),
       "binds", true},
      {"push constants", other([](KernelSpec& s) {
         s.scalars.push_back({"m", ScalarType::Uint});
       }),
       "push", true},
      {"a WorkgroupSize built-in over LocalSize", overriding_size, "workgroup is 32x1x1", true},
      {"a decoy entry point", decoy_entry, "workgroup is 32x1x1", true},
      {"a push-constant member at 0xFFFFFFFC", wrapping_push, "4294967296 bytes", true},
      {"a storage image at set 1 that main writes", image, "UniformConstant", true},
      {"two buffers on one binding", one_binding, "buffer gain at set 0, binding 0", true},
      {"bindings 0 and 1 swapped", bindings_swapped, "buffer data at set 0, binding 1", true},
      {"two push-constant offsets swapped", offsets_swapped, "member 0", true},
      {"a buffer's member moved to offset 16", member_moved, "buffer data is not laid out", true},
      {"a buffer's member moved through a group", member_moved_by_group, "decoration groups", true},
      {"a shared array the kernel does not have", shared_array, "declares shared memory", true},
      {"a private variable", private_variable, "storage class Private", true},
      {"an input that is no built-in", plain_input, "input", true},
      {"a buffer moved to set 1 through a decoration group", set_by_group, "decoration groups",
       true},
      {"a binding moved through a decoration group", binding_by_group, "decoration groups", true},
      {"a push-constant offset moved through a group", offset_by_group, "decoration groups", true},
      {"two descriptor sets for one buffer", two_sets, "two descriptor sets", true},
      {"a descriptor set through OpDecorateId", set_by_id, "OpDecorateId", false},
      {"a function-local float[1 << 26]", huge_local, "268435456 bytes in its largest type", true},
      {"eight more private arrays", more_locals, "bytes of function variables", true},
      {"a thousand more float variables", more_floats, "bytes of function variables", true},
      {"an unused null constant of a chain of structs of 2^22 floats", null_chain,
       "16777216 bytes in its largest type", true},
      {"a function variable of a chain of structs of 2^22 floats", local_chain,
       "16777216 bytes in its largest type", true},
      {"a hundred null constants of the kernel's own array", null_arrays,
       "bytes of composite and null constants", true},
      {"a call tree of 2^16 calls", call_tree, "65536 calls", true},
      {"3,000 additions in the entry point", long_code, "words of code", true},
      {"32,000 decorations through a group on 32,000 ids", group_product, "decoration groups",
       false},
      {"an OpDecorateId group of 300 decorations on 3,000 ids", id_group, "decoration groups",
       true},
      {"not SPIR-V", std::vector<std::byte>(64, std::byte{7}), "SPIR-V", false},
      {"an instruction the validator refuses", not_valid, "does not validate", false},
  };
  // The module as compiled passes.
  EXPECT_TRUE(compiler.check_blob(spec, source, own));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::spirv::validates(c.module), c.validates);
    const auto fits = compiler.check_blob(spec, source, c.module);
    ASSERT_FALSE(fits.has_value());
    EXPECT_NE(fits.error().message().find(c.says), std::string::npos) << fits.error().message();
    ASSERT_TRUE(cache::disk_cache_store(dir_, plain_key, c.module));
    test::cache::take_cache_notes();
    const auto again = run_once(false);  // the right results, from a rebuilt kernel
    EXPECT_EQ(again.compiles, 1u);
    EXPECT_EQ(again.cache_loads, 0u);
    EXPECT_TRUE(noted(test::cache::take_cache_notes(), CacheNote::Kind::Damaged, plain));
    const auto next = run_once(false);
    EXPECT_EQ(next.compiles, 0u);
    EXPECT_EQ(next.cache_loads, 1u);
    EXPECT_TRUE(test::cache::take_cache_notes().empty());
  }
}

// A module far larger than what the compiler makes of the kernel's text is
// refused by its size before anything of it is read, although it validates
// and its interface is the kernel's: reading and validating megabytes costs
// seconds and gigabytes on every run. The rebuilt entry replaces it.
TEST_F(KernelCache, AnEntryFarLargerThanItsKernelsIsRefusedUnread) {
  auto probe = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!probe) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const backend::Compiler& compiler = codegen::vulkan_compiler();
  const KernelSpec spec = scale_spec(false);
  const std::string source = *compiler.generate(spec, 0, spec.key(0));
  const std::vector<std::byte> own = *compiler.compile(spec, source);
  // Strings of debug information, 60,000 characters each, up to 1 MiB.
  const auto padded = test::spirv::forged(own, [](std::string& t) {
    std::string strings;
    for (int k = 0; k < 18; ++k) {
      strings += "%forged_string_" + std::to_string(k) + " = OpString \"" +
                 std::string(60000, 'a' + k) + "\"\n";
    }
    test::spirv::replace_line(t, "OpSource GLSL",
                              strings + test::spirv::line_of(t, "OpSource GLSL"));
  });
  ASSERT_GT(padded.size(), compiler.largest_blob(source));
  EXPECT_LT(own.size(), compiler.largest_blob(source) / 4);
  EXPECT_TRUE(compiler.check_blob(spec, source, padded).has_value());
  const KernelKey key = entry_key(*probe, false);
  ASSERT_TRUE(cache::disk_cache_store(dir_, key, padded));
  test::cache::take_cache_notes();
  const auto again = run_once(false);
  EXPECT_EQ(again.compiles, 1u);
  EXPECT_EQ(again.cache_loads, 0u);
  const auto notes = test::cache::take_cache_notes();
  EXPECT_TRUE(noted(notes, CacheNote::Kind::Damaged, cache::disk_cache_path(dir_, key)));
  EXPECT_TRUE(std::ranges::any_of(notes, [&](const CacheNote& n) {
    return n.what.message().find("bytes long, more than the " +
                                 std::to_string(40 + compiler.largest_blob(source))) !=
           std::string::npos;
  }));
  EXPECT_EQ(run_once(false).cache_loads, 1u);
}

// A write that fails is noted with its path, and the run goes on with the
// kernel it compiled.
TEST_F(KernelCache, WritesThatCannotSucceedAreNoted) {
  auto probe = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!probe) {
    LMX_MISSING("no Vulkan CPU device");
    return;
  }
  const fs::path plain = entry_file(*probe, true);
  fs::remove_all(dir_ / "kernels");
  // A directory where the entry goes: the rename into place fails.
  fs::create_directories(plain / "inside");
  test::cache::take_cache_notes();
  EXPECT_EQ(run_once(true).compiles, 1u);
  EXPECT_TRUE(noted(test::cache::take_cache_notes(), CacheNote::Kind::WriteFailed, plain));
  // So the next run compiles it again; with the directory gone it is stored.
  EXPECT_EQ(run_once(true).compiles, 1u);
  fs::remove_all(plain);
  EXPECT_EQ(run_once(true).compiles, 1u);
  EXPECT_EQ(run_once(true).cache_loads, 1u);
}

// Temporary files of writers that ended before renaming them are removed;
// those of a writer still at work are kept, and so are those of a writer
// whose process id means nothing here (another PID namespace: a container
// sharing the cache), until they are old.
TEST(CacheLeftovers, DeadWritersFilesGoLiveOnesStay) {
  const fs::path dir = test::cache::kernel_cache_dir();
  fs::create_directories(dir / "kernels");
  fs::create_directories(dir / "pipelines");
  // A process id that is not running: a child that has ended and been reaped.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The names writers of this process give, read back.
  const auto mine = cache::temporary_writer(cache::temporary_name("x.bin"));
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->pid, ::getpid());
  ASSERT_EQ(mine->origin, cache::writer_origin());
  ASSERT_NE(mine->origin, 0u) << "no /proc: no writer could be judged by its process";

  const auto now = std::chrono::system_clock::now();
  const auto hex = [](uint64_t v) {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
    return std::string(out);
  };
  const std::string here = hex(cache::writer_origin());
  const std::string elsewhere = hex(cache::writer_origin() ^ 0x5a5a);
  const std::string me = std::to_string(::getpid());
  const std::string dead = std::to_string(gone);
  const struct {
    const char* folder;
    std::string name;
    std::chrono::seconds age;
    bool removed;
  } cases[] = {
      {"kernels", ".tmp-a.bin-" + here + "-" + dead + "-0-77", std::chrono::seconds(60), true},
      {"pipelines", ".tmp-p.bin-" + here + "-" + dead + "-3-1", std::chrono::seconds(60), true},
      {"kernels", ".tmp-b.bin-" + here + "-" + dead + "-1-78", std::chrono::seconds(0), false},
      {"kernels", ".tmp-c.bin-" + here + "-" + me + "-2-79", std::chrono::seconds(60), false},
      {"kernels", ".tmp-d.bin-" + here + "-" + me + "-3-80", std::chrono::hours(2), true},
      {"kernels", ".tmp-f.bin-" + elsewhere + "-" + dead + "-4-81", std::chrono::seconds(60),
       false},
      {"kernels", ".tmp-g.bin-" + elsewhere + "-" + dead + "-5-82", std::chrono::hours(2), true},
      // A name of an older writer, which does not say where it ran.
      {"kernels", ".tmp-h.bin-" + dead + "-6-83", std::chrono::seconds(60), false},
      {"kernels", "e.bin", std::chrono::hours(2), false},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / c.folder / c.name;
    std::ofstream(p) << "partial";
    fs::last_write_time(p, fs::file_time_type::clock::now() - c.age);
  }
  test::cache::take_cache_notes();
  EXPECT_EQ(remove_cache_leftovers(dir, now), 4u);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir / c.folder / c.name), !c.removed) << c.name;
  }
  const auto notes = test::cache::take_cache_notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, CacheNote::Kind::LeftoversRemoved);
  EXPECT_EQ(remove_cache_leftovers(dir, now), 0u);
  EXPECT_TRUE(test::cache::take_cache_notes().empty());
}

}  // namespace
}  // namespace lumivex::gpu
