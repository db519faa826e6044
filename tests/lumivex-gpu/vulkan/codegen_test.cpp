// The GLSL generator's text and the offline compile of every dialect kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.hpp"
#include "codegen/glsl.hpp"
#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::test::vulkan {
namespace {

using gpu::GpuFault;
using gpu::KernelSpec;

// One mask goes into both the text and the key, so the key in the header comment belongs to the
// variant asked for. A failure is recorded without stopping the test and yields an empty string,
// in which the callers' searches for expected text then fail too.
std::string generate(const KernelSpec& spec, uint32_t alias_mask = 0) {
  auto s = gpu::codegen::generate_glsl(spec, alias_mask, spec.key(alias_mask));
  EXPECT_TRUE(s.has_value()) << s.error().debug();
  return s ? *s : std::string();
}

// Counts by resuming one character after each hit, so overlapping matches would count separately.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The text after "#define NAME ".
std::string define_of(const std::string& source, const std::string& name) {
  // The trailing space ends the name, so asking for F1 cannot match a longer name such as F10.
  const std::string tag = "#define " + name + " ";
  const size_t at = source.find(tag);
  if (at == std::string::npos) return "";
  const size_t end = source.find('\n', at);
  // If no newline follows, end is npos and the length is huge; substr then cuts it at the end of
  // the source.
  return source.substr(at + tag.size(), end - at - tag.size());
}

TEST(GlslGenerator, DeclaresEveryNameOfTheSpecInOrder) {
  // The argument 3 must come back twice below: as the length of the shared array and as the value
  // of COUNTERS.
  const KernelSpec spec = codegen::dialect::atomic_kernel(3);
  const std::string s = generate(spec);
  // Header comment with name and key, then the version.
  EXPECT_EQ(s.rfind("// kernel dt_atomic key " + spec.key().hex() + "\n#version 450\n", 0), 0u)
      << s;
  EXPECT_EQ(s.find("GL_KHR_shader_subgroup"), std::string::npos);
  EXPECT_NE(s.find("layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;"),
            std::string::npos);
  EXPECT_NE(s.find("layout(std430, set = 0, binding = 0) restrict readonly buffer LmxBuffer_keys "
                   "{ uint keys[]; };"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("binding = 1) restrict buffer LmxBuffer_counts { uint counts[]; };"),
            std::string::npos);
  EXPECT_NE(s.find("binding = 2) restrict writeonly buffer LmxBuffer_olds { uint olds[]; };"),
            std::string::npos);
  EXPECT_NE(s.find("binding = 3) restrict buffer LmxBuffer_totals { int totals[]; };"),
            std::string::npos);
  // The block has no instance name, so the kernel body reads the scalar simply as n.
  EXPECT_NE(s.find("layout(push_constant, std430) uniform LmxScalars {\n  uint n;\n};"),
            std::string::npos);
  EXPECT_NE(s.find("shared int partial[3];"), std::string::npos);
  EXPECT_EQ(define_of(s, "COUNTERS"), "3");
  // The body comes after the declarations, main last.
  EXPECT_LT(s.find("shared int partial"), s.find("void kernel_main()"));
  const std::string tail = "\nvoid main() { kernel_main(); }\n";
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);

  const std::string sub =
      generate(codegen::dialect::shuffle_kernel(codegen::dialect::ShuffleMode::Up));
  EXPECT_NE(sub.find("#extension GL_KHR_shader_subgroup_basic : require"), std::string::npos);
  EXPECT_NE(sub.find("#extension GL_KHR_shader_subgroup_shuffle : require"), std::string::npos);

  // Includes precede the body.
  const std::string math = generate(codegen::dialect::math_kernel());
  // find gives npos, the largest size_t, for absent text, so a missing include fails this
  // comparison as well as a misplaced one.
  EXPECT_LT(math.find("float scaled(float x)"), math.find("void kernel_main()"));
}

TEST(GlslGenerator, AliasedBindingsLoseRestrictOnlyWhereMarked) {
  // This kernel binds seven buffers, and each declaration carries restrict once when nothing is
  // aliased.
  const KernelSpec spec = codegen::dialect::shuffle_kernel(codegen::dialect::ShuffleMode::Lane);
  EXPECT_EQ(occurrences(generate(spec), "restrict"), 7u);
  // Bits 0 and 6 mark the first and last bindings, so 7 - 2 = 5 restricts remain. The access
  // qualifiers of the two must survive.
  const std::string s = generate(spec, 0b1000001);
  EXPECT_EQ(occurrences(s, "restrict"), 5u);
  EXPECT_NE(s.find("binding = 0) readonly buffer LmxBuffer_fin"), std::string::npos);
  EXPECT_NE(s.find("binding = 6) writeonly buffer LmxBuffer_lanes"), std::string::npos);
}

TEST(GlslGenerator, CompileTimeValuesAreExactAndParenthesised) {
  KernelSpec spec = codegen::dialect::increment_kernel();
  // Values that are easily lost in decimal: fractions binary cannot hold, both ends of the
  // positive range, and a zero whose sign matters. 16777217 is 2^24 + 1, which a float already
  // rounds to 16777216.
  const float floats[] = {0.1f,
                          -0.375f,
                          1.0f / 3.0f,
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(),
                          -0.0f,
                          16777217.0f};
  for (size_t i = 0; i < std::size(floats); ++i) {
    spec.consts.push_back({"F" + std::to_string(i), floats[i]});
  }
  spec.consts.push_back({"NEG", int64_t{-5}});
  // GLSL has no negative literals: 2147483648 would have to fit an int before the minus applied,
  // hence the subtraction expected below.
  spec.consts.push_back({"LOWEST", int64_t{INT32_MIN}});
  spec.consts.push_back({"BIG", uint32_t{4000000000u}});
  spec.consts.push_back({"YES", true});
  spec.consts.push_back({"NO", false});
  const std::string s = generate(spec);
  for (size_t i = 0; i < std::size(floats); ++i) {
    std::string text = define_of(s, "F" + std::to_string(i));
    ASSERT_FALSE(text.empty());
    // signbit rather than a comparison with zero, because -0.0f < 0 is false although its text
    // carries a minus and needs the parentheses.
    if (std::signbit(floats[i])) {
      ASSERT_EQ(text.front(), '(') << text;
      ASSERT_EQ(text.back(), ')') << text;
      // Drops the parentheses, since strtof would stop at the opening one and return 0.
      text = text.substr(1, text.size() - 2);
    }
    ASSERT_EQ(text.back(), 'f') << text;
    // Nine significant digits: one before the point, eight after.
    EXPECT_EQ(text.find('e') - text.find('.') - 1, 8u) << text;
    // Nine significant digits are enough to bring any finite binary32 value back exactly; strtof
    // stops by itself at the f suffix.
    const float back = std::strtof(text.c_str(), nullptr);
    // Compares bits, because == would accept 0.0f in place of -0.0f.
    EXPECT_EQ(std::memcmp(&back, &floats[i], 4), 0) << text;
  }
  EXPECT_EQ(define_of(s, "NEG"), "(-5)");
  EXPECT_EQ(define_of(s, "LOWEST"), "(-2147483647 - 1)");
  EXPECT_EQ(define_of(s, "BIG"), "4000000000u");
  EXPECT_EQ(define_of(s, "YES"), "1");
  EXPECT_EQ(define_of(s, "NO"), "0");
  // And the whole thing compiles.
  EXPECT_TRUE(gpu::codegen::compile_glsl(spec, s).has_value());
}

TEST(GlslGenerator, RefusesWhatCannotBeWrittenDown) {
  struct Case {
    const char* what;
    KernelSpec spec;
  };
  // Each case is a valid spec with one change, so a refusal can only come from that change. The
  // [0] indexing below relies on this kernel having at least one buffer, scalar, constant and
  // shared array.
  auto with = [](auto change) {
    KernelSpec s = codegen::dialect::atomic_kernel(2);
    change(s);
    return s;
  };
  const Case cases[] = {
      {"nan", with([](KernelSpec& s) {
         s.consts.push_back({"X", std::nanf("")});
       })},
      {"infinity", with([](KernelSpec& s) {
         s.consts.push_back({"X", -std::numeric_limits<float>::infinity()});
       })},
      {"int beyond 32 bits", with([](KernelSpec& s) {
         // 2147483648, one more than the largest 32-bit int.
         s.consts.push_back({"X", int64_t{1} << 31});
       })},
      {"bad buffer name", with([](KernelSpec& s) { s.buffers[0].name = "a b"; })},
      {"bad scalar name", with([](KernelSpec& s) { s.scalars[0].name = "1n"; })},
      {"bad const name", with([](KernelSpec& s) { s.consts[0].name = ""; })},
      {"bad kernel name", with([](KernelSpec& s) { s.name = "x;y"; })},
      {"empty shared array", with([](KernelSpec& s) { s.shared[0].count = 0; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls the generator directly, as the generate helper would report the expected refusal as a
    // failure.
    auto s = gpu::codegen::generate_glsl(c.spec, 0, c.spec.key());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), GpuFault::Kind::Compile);
  }
}

TEST(GlslGenerator, EveryDialectKernelCompilesToSpirv) {
  for (const KernelSpec& spec : codegen::all_dialect_kernels()) {
    // Runs each kernel with no binding aliased and with all of them: seven buffers give (1 << 7) -
    // 1 = 127.
    for (uint32_t mask : {0u, (1u << spec.buffers.size()) - 1}) {
      SCOPED_TRACE(spec.key_text(mask));
      auto blob = gpu::compile_offline(gpu::Backend::Vulkan, spec, mask);
      ASSERT_TRUE(blob.has_value()) << blob.error().chain();
      // A SPIR-V module starts with a header of five 32-bit words, 20 bytes, the first being the
      // magic number checked below.
      ASSERT_GE(blob->size(), 20u);
      uint32_t magic = 0;
      std::memcpy(&magic, blob->data(), 4);
      EXPECT_EQ(magic, 0x07230203u);
    }
  }
  const std::string id = gpu::codegen::vulkan_compiler().identity();
  EXPECT_NE(id.find("shaderc"), std::string::npos);
  EXPECT_NE(id.find("vulkan1.1"), std::string::npos);
}

// Compile threads of several clients share one shaderc compiler.
TEST(GlslGenerator, ConcurrentCompilesMatchSerialOnes) {
  const auto kernels = codegen::all_dialect_kernels();
  std::vector<std::vector<std::byte>> serial;
  for (const KernelSpec& spec : kernels) {
    auto blob = gpu::compile_offline(gpu::Backend::Vulkan, spec);
    ASSERT_TRUE(blob.has_value()) << blob.error().chain();
    serial.push_back(*blob);
  }
  // The outer vector has its full size before any thread starts, and each thread appends only to
  // its own element, so no lock is needed.
  std::vector<std::vector<std::vector<std::byte>>> parallel(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < parallel.size(); ++t) {
    // t is copied because the loop goes on changing it; what is captured by reference outlives the
    // threads, which are joined below.
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < kernels.size(); ++i) {
        // Each thread starts at a different kernel so different texts overlap.
        const KernelSpec& spec = kernels[(i + t * 5) % kernels.size()];
        auto blob = gpu::compile_offline(gpu::Backend::Vulkan, spec);
        // A failed compile is stored as an empty blob, which keeps later results at their index
        // and shows up as a mismatch after the join.
        parallel[t].push_back(blob ? *blob : std::vector<std::byte>{});
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < parallel.size(); ++t) {
    for (size_t i = 0; i < kernels.size(); ++i) {
      // Repeats the workers' index formula: entry 0 of thread 1 holds kernel 5 % kernels.size().
      // Equality is byte for byte, so compiling must be deterministic as well as thread-safe.
      EXPECT_EQ(parallel[t][i], serial[(i + t * 5) % kernels.size()]) << "thread " << t;
    }
  }
}

}  // namespace
}  // namespace lumivex::test::vulkan
