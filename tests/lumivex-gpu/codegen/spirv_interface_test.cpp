// The checks of a module the compiler has just made, before it is stored or
// used (codegen/glsl.hpp, check_compiled_spirv): a kernel's own module
// passes; a module that declares anything the kernel's description does not
// (each forged from the kernel's own with SPIRV-Tools' assembler, so each
// shows one difference) fails the interface check, and one the validator
// refuses fails that check, each an error naming the kernel and the check.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "codegen/glsl.hpp"
#include "compile/kernel_build.hpp"
#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex/gpu/client.hpp"
#include "support/spirv_forgery.hpp"

namespace lumivex::test {
namespace {

using gpu::KernelSpec;
using spirv::forged;
using spirv::line_of;
using spirv::replace_line;

constexpr char kInterface[] = "'s compiled module fails the interface check";
constexpr char kValidation[] = "'s compiled module fails SPIR-V validation";

std::vector<std::byte> compiled(const KernelSpec& spec) {
  const auto source = gpu::generate_source(gpu::Backend::Vulkan, spec, 0);
  EXPECT_TRUE(source.has_value()) << source.error().chain();
  EXPECT_TRUE(gpu::compile::set_up_compiler(gpu::codegen::vulkan_compiler()).has_value());
  auto module = gpu::codegen::compile_glsl(spec, *source);
  EXPECT_TRUE(module.has_value()) << module.error().chain();
  return module ? std::move(*module) : std::vector<std::byte>{};
}

// A refused module: the check it fails, then what its cause says; and
// whether the validator accepts it, so that the interface check alone
// stands between it and a store.
struct Refusal {
  const char* what;
  const KernelSpec* spec;
  std::vector<std::byte> module;
  const char* check;  // kInterface or kValidation
  const char* says;
  bool validates;
};

void expect_refused(const Refusal& r) {
  SCOPED_TRACE(r.what);
  ASSERT_FALSE(r.module.empty());
  EXPECT_EQ(spirv::validates(r.module), r.validates);
  const auto result = gpu::codegen::check_compiled_spirv(*r.spec, r.module);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "kernel " + r.spec->name + r.check);
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_NE(result.error().cause()->message().find(r.says), std::string::npos)
      << result.error().chain();
}

// data[i] x FACTOR x gain[i] + bias: two buffers, two scalars and a private
// array, as most kernels have.
KernelSpec scale_spec() {
  KernelSpec s;
  s.name = "interface_scale";
  s.group = {64, 1, 1};
  s.buffers = {{"data", gpu::ElemType::Float, gpu::Access::ReadWrite},
               {"gain", gpu::ElemType::Float, gpu::Access::ReadOnly}};
  s.scalars = {{"n", gpu::ScalarType::Uint}, {"bias", gpu::ScalarType::Float}};
  s.consts = {{"FACTOR", 3.0f}};
  s.body = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  float taps[4];
  for (uint k = 0u; k < 4u; ++k) taps[k] = float(k) * bias;
  if (i < n) data[i] = data[i] * FACTOR * gain[i] + bias + (taps[i & 3u] - taps[i & 3u]);
}
)";
  return s;
}

TEST(SpirvInterface, EveryDeclarationTheDescriptionLacksIsRefused) {
  const KernelSpec spec = scale_spec();
  const std::vector<std::byte> own = compiled(spec);
  ASSERT_FALSE(own.empty());
  {
    const auto ok = gpu::codegen::check_compiled_spirv(spec, own);
    EXPECT_TRUE(ok.has_value()) << ok.error().chain();
  }
  // The module of another description, as a generator that drifted from it
  // would make.
  const auto other = [&](auto change) {
    KernelSpec s = spec;
    change(s);
    return compiled(s);
  };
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
    const std::string line = line_of(spirv::disassembled(own), " " + decoration + "\n");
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
  // Variables of other kinds, unused by the code.
  const auto added = [&](const std::string& declarations) {
    return forged(own, [&](std::string& t) {
      replace_line(t, "%main = OpFunction", declarations + line_of(t, "%main = OpFunction"));
    });
  };
  // A placement given through a decoration group (which glslang never
  // makes) reads as missing.
  const auto through_group = [&](const std::string& line, const std::string& decoration,
                                 const std::string& use) {
    return forged(own, [&](std::string& t) {
      replace_line(
          t, line,
          "OpDecorate %forged_group " + decoration + "\n%forged_group = OpDecorationGroup\n" + use);
    });
  };
  const auto not_valid = forged(own, [](std::string& t) {
    // An instruction the validator refuses; the interface is untouched.
    replace_line(t, "%main = OpFunction",
                 "%forged_one = OpConstant %float 1\n" + line_of(t, "%main = OpFunction"));
    replace_line(t, "OpFunctionCall %void %kernel_main_",
                 line_of(t, "OpFunctionCall %void %kernel_main_") +
                     "\n%forged_sum = OpIAdd %float %forged_one %forged_one");
  });
  const Refusal refused[] = {
      {"another workgroup", &spec, other([](KernelSpec& s) {
         s.group = {32, 1, 1};
       }),
       kInterface, "workgroup", true},
      {"another buffer", &spec, other([](KernelSpec& s) {
         s.buffers.push_back({"more", gpu::ElemType::Float, gpu::Access::ReadWrite});
         s.body =
             "void kernel_main() { uint i = gl_GlobalInvocationID.x;\n"
             "  if (i < n) data[i] = more[i] * FACTOR; }\n";
       }),
       kInterface, "binds", true},
      {"another scalar", &spec, other([](KernelSpec& s) {
         s.scalars.push_back({"m", gpu::ScalarType::Uint});
       }),
       kInterface, "push", true},
      {"a WorkgroupSize built-in over LocalSize", &spec, overriding_size, kInterface,
       "workgroup is 32x1x1", true},
      {"a decoy entry point", &spec, decoy_entry, kInterface, "workgroup is 32x1x1", true},
      {"a push-constant member at 0xFFFFFFFC", &spec, wrapping_push, kInterface, "4294967296 bytes",
       true},
      {"a storage image at set 1 that main writes", &spec, forged(own, spirv::add_storage_image),
       kInterface, "UniformConstant", true},
      {"two buffers on one binding", &spec,
       edited({{"OpDecorate " + gain + " Binding 1", "OpDecorate " + gain + " Binding 0"}}),
       kInterface, "buffer gain at set 0, binding 0", true},
      {"bindings 0 and 1 swapped", &spec,
       edited({{"OpDecorate " + buffer + " Binding 0", "OpDecorate " + buffer + " Binding 1"},
               {"OpDecorate " + gain + " Binding 1", "OpDecorate " + gain + " Binding 0"}}),
       kInterface, "buffer data at set 0, binding 1", true},
      {"two push-constant offsets swapped", &spec,
       edited(
           {{"OpMemberDecorate %LmxScalars 0 Offset 0", "OpMemberDecorate %LmxScalars 0 Offset 4"},
            {"OpMemberDecorate %LmxScalars 1 Offset 4",
             "OpMemberDecorate %LmxScalars 1 Offset 0"}}),
       kInterface, "member 0", true},
      {"a buffer's member moved to offset 16", &spec,
       edited({{"OpMemberDecorate %LmxBuffer_data 0 Offset 0",
                "OpMemberDecorate %LmxBuffer_data 0 Offset 16"}}),
       kInterface, "buffer data is not laid out", true},
      {"a shared array the kernel does not have", &spec,
       added("%forged_pointer = OpTypePointer Workgroup %float\n"
             "%forged_shared = OpVariable %forged_pointer Workgroup\n"),
       kInterface, "declares shared memory", true},
      {"a private variable", &spec,
       added("%forged_pointer = OpTypePointer Private %float\n"
             "%forged_private = OpVariable %forged_pointer Private\n"),
       kInterface, "storage class Private", true},
      {"an input that is no built-in", &spec,
       added("%forged_input = OpVariable %_ptr_Input_v3uint Input\n"), kInterface, "input", true},
      {"two descriptor sets for one buffer", &spec,
       edited({{"OpDecorate " + buffer + " DescriptorSet 0", "OpDecorate " + buffer +
                                                                 " DescriptorSet 0\nOpDecorate " +
                                                                 buffer + " DescriptorSet 1"}}),
       kInterface, "two descriptor sets", true},
      {"a descriptor set through OpDecorateId", &spec,
       edited({{"OpDecorate " + buffer + " DescriptorSet 0",
                "OpDecorateId " + buffer + " DescriptorSet 1"}}),
       kInterface, "OpDecorateId", false},
      {"a buffer's set given only through a decoration group", &spec,
       through_group("OpDecorate " + buffer + " DescriptorSet 0", "DescriptorSet 0",
                     "OpGroupDecorate %forged_group " + buffer),
       kInterface, "buffer data at set none", true},
      {"a push-constant offset given only through a decoration group", &spec,
       through_group("OpMemberDecorate %LmxScalars 0 Offset 0", "Offset 0",
                     "OpGroupMemberDecorate %forged_group %LmxScalars 0"),
       kInterface, "push constants are of unknown size", true},
      {"not SPIR-V", &spec, std::vector<std::byte>(64, std::byte{7}), kInterface, "SPIR-V", false},
      {"an instruction the validator refuses", &spec, not_valid, kValidation, "does not validate",
       false},
  };
  for (const Refusal& r : refused) expect_refused(r);
}

// A kernel that reads a buffer as texels: its own module passes; a module
// that reads it another way, binds it elsewhere, or reads a texel buffer the
// kernel does not have is refused.
TEST(SpirvInterface, TexelReadsAreTheKernelsOwn) {
  const KernelSpec texels = codegen::dialect::texels_kernel();
  KernelSpec plain = texels;
  plain.buffers[0].texels = false;
  plain.body = "void kernel_main() { dst[0] = input[0] + plain[0]; }\n";
  const std::vector<std::byte> own = compiled(texels);
  const std::vector<std::byte> stored = compiled(plain);
  ASSERT_FALSE(own.empty());
  ASSERT_FALSE(stored.empty());
  {
    const auto ok = gpu::codegen::check_compiled_spirv(texels, own);
    EXPECT_TRUE(ok.has_value()) << ok.error().chain();
  }
  const std::string text = spirv::disassembled(own);
  ASSERT_NE(text.find("OpTypeImage %float Buffer 0 0 0 1 Unknown"), std::string::npos) << text;
  // The image type's `from` written as `to`.
  const auto image_changed = [&](const std::string& from, const std::string& to) {
    return forged(own, [&](std::string& t) {
      const std::string line = line_of(t, "OpTypeImage %float Buffer");
      std::string changed = line;
      changed.replace(changed.find(from), from.size(), to);
      replace_line(t, line, changed);
    });
  };
  const Refusal refused[] = {
      {"the texel buffer against a kernel that binds it as a storage buffer", &plain, own,
       kInterface, "does not have", true},
      {"a storage buffer where the kernel reads texels", &texels, stored, kInterface,
       "reads as texels", true},
      {"the texel buffer at another binding", &texels,
       forged(own,
              [](std::string& t) {
                replace_line(t, "OpDecorate %lmx_texels_input Binding 0",
                             "OpDecorate %lmx_texels_input Binding 1");
              }),
       kInterface, "binds buffer input at set 0, binding 1", true},
      {"a texel buffer of another dimension", &texels, image_changed("Buffer", "2D"), kInterface,
       "a texel buffer of 32-bit floats", false},
      {"a texel buffer of another format", &texels, image_changed("Unknown", "R32f"), kInterface,
       "a texel buffer of 32-bit floats", true},
  };
  for (const Refusal& r : refused) expect_refused(r);
}

}  // namespace
}  // namespace lumivex::test
