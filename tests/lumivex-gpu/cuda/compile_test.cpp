// Generated CUDA C++ compiles to PTX with NVRTC for every feature of the
// dialect; generation refuses what cannot be expressed; compile failures carry
// the compiler's log and the numbered source.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "cuda/library.hpp"
#include "cuda/ptx.hpp"
#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex-gpu/cuda/kernels.hpp"
#include "lumivex/gpu/client.hpp"
#include "support/compile_failures.hpp"
#include "support/require.hpp"

namespace lumivex::gpu {
namespace {

::lumivex::test::CompileFailureLog& failures = ::lumivex::test::compile_failure_log();

// Turns kernel specs into CUDA source and, offline, into PTX, then searches the text for the
// pieces that show a feature came out as intended. The CudaGenerate tests stop at the source,
// while the CudaCompile tests go on to NVRTC and are skipped, or fail under CI, when it is not
// installed. The log of compile failures is shared by the whole process, so a test that reads it
// must empty it first.
std::string as_text(const std::vector<std::byte>& blob) {
  return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

// Compiles offline, or skips (fails under CI) when NVRTC is not installed.
#define LMX_COMPILE_OR_SKIP(var, spec, mask)                         \
  auto var = compile_offline(Backend::Cuda, (spec), (mask));         \
  if (!var && var.error().kind() == GpuFault::Kind::DriverMissing) { \
    LMX_MISSING("NVRTC not available: " + var.error().chain());      \
  }

// The opening parenthesis ends the name, so a search for "scale" does not match an entry called
// "scale2".
bool contains_entry(const std::string& ptx, const std::string& name) {
  return ptx.find(".entry " + name + "(") != std::string::npos;
}

TEST(CudaCompile, FeatureKernelsCompileToPtxWithTheirEntry) {
  for (const KernelSpec& spec : test::cuda_feature_kernels()) {
    SCOPED_TRACE(spec.name);
    LMX_COMPILE_OR_SKIP(ptx, spec, 0);
    ASSERT_TRUE(ptx.has_value()) << ptx.error().chain();
    const std::string text = as_text(*ptx);
    EXPECT_TRUE(contains_entry(text, spec.name));
    // The compile was given no device, and sm_75 is the target expected in that case.
    EXPECT_NE(text.find(".target sm_75"), std::string::npos);
    // What the loader checks before handing PTX to the driver.
    EXPECT_TRUE(cuda::ptx_for_kernel(*ptx, spec.name).has_value());
  }
}

// The dialect's own test kernels, as the Vulkan tests run them, plain and
// with every binding aliased.
TEST(CudaCompile, DialectKernelsCompileToPtxWithTheirEntry) {
  const std::vector<KernelSpec> kernels = ::lumivex::test::codegen::all_dialect_kernels();
  // An empty list would let the loop pass without having checked a single kernel.
  ASSERT_FALSE(kernels.empty());
  for (const KernelSpec& spec : kernels) {
    // One bit per buffer: three buffers give (1 << 3) - 1 = 7. The shift is done in 64 bits so
    // that 32 buffers give 0xffffffff, where a 32-bit shift by 32 would be undefined.
    const uint32_t all_aliased = static_cast<uint32_t>((uint64_t{1} << spec.buffers.size()) - 1);
    for (uint32_t mask : {0u, all_aliased}) {
      SCOPED_TRACE(spec.name + " alias mask " + std::to_string(mask));
      LMX_COMPILE_OR_SKIP(ptx, spec, mask);
      ASSERT_TRUE(ptx.has_value()) << ptx.error().chain();
      EXPECT_TRUE(contains_entry(as_text(*ptx), spec.name));
    }
  }
}

// NVRTC looks its builtins up by name at the first compile; they must already
// be loaded from NVRTC's own folder, so a toolkit outside the loader's path
// still compiles.
TEST(CudaCompile, BuiltinsAreLoadedFromNvrtcsFolderBeforeTheFirstCompile) {
  auto nvrtc = cuda::nvrtc_library();
  if (!nvrtc) LMX_MISSING("NVRTC not available: " + nvrtc.error().chain());
  // The name carries both version numbers, so version 12.4 would be looked up as
  // libnvrtc-builtins.so.12.4.
  const std::string soname = "libnvrtc-builtins.so." + std::to_string((*nvrtc)->major) + "." +
                             std::to_string((*nvrtc)->minor);
  // RTLD_NOLOAD returns a handle only for a library that is already loaded, so the check cannot
  // bring about what it tests.
  void* loaded = dlopen(soname.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(loaded, nullptr) << soname << " is not loaded after " << (*nvrtc)->path;
  // Even with RTLD_NOLOAD a successful dlopen adds a reference, which is given back here.
  if (loaded != nullptr) dlclose(loaded);
}

TEST(CudaCompile, AliasedSpecialisationCompilesWithoutRestrict) {
  const KernelSpec spec = test::shared_kernel(1024);
  // Bits 0 and 1 take __restrict__ from the first two bindings; counts is outside the mask and
  // keeps it.
  const uint32_t mask = 0b0011;  // src and dst may alias
  auto source = generate_source(Backend::Cuda, spec, mask);
  ASSERT_TRUE(source.has_value()) << source.error().chain();
  // The type is followed directly by the name in these strings, so they match only when no
  // __restrict__ stands between.
  EXPECT_NE(source->find("const float* src;"), std::string::npos);
  EXPECT_NE(source->find("vec4* dst;"), std::string::npos);
  EXPECT_NE(source->find("uint* __restrict__ counts;"), std::string::npos);
  LMX_COMPILE_OR_SKIP(ptx, spec, mask);
  ASSERT_TRUE(ptx.has_value()) << ptx.error().chain();
  EXPECT_TRUE(contains_entry(as_text(*ptx), spec.name));
}

TEST(CudaCompile, ExactKernelsKeepMultiplyAndAddApart) {
  LMX_COMPILE_OR_SKIP(contracted, test::mul_add_kernel(false), 0);
  ASSERT_TRUE(contracted.has_value()) << contracted.error().chain();
  // Without the flag NVRTC does contract: the check below means something.
  EXPECT_NE(as_text(*contracted).find("fma.rn.f32"), std::string::npos);

  LMX_COMPILE_OR_SKIP(exact, test::mul_add_kernel(true), 0);
  ASSERT_TRUE(exact.has_value()) << exact.error().chain();
  const std::string text = as_text(*exact);
  // Searched without a type, so a fused operation of any width fails the test. The two checks
  // after it make sure the arithmetic is there at all and was not just optimised away.
  EXPECT_EQ(text.find("fma.rn"), std::string::npos);
  EXPECT_NE(text.find("mul.rn.f32"), std::string::npos);
  EXPECT_NE(text.find("add.rn.f32"), std::string::npos);
}

TEST(CudaCompile, UnsuffixedLiteralsKeepArithmeticInSinglePrecision) {
  // In C++ a literal without a suffix is a double and would pull the arithmetic around it into
  // .f64 instructions.
  LMX_COMPILE_OR_SKIP(ptx, test::single_precision_kernel(), 0);
  ASSERT_TRUE(ptx.has_value()) << ptx.error().chain();
  EXPECT_EQ(as_text(*ptx).find(".f64"), std::string::npos);
}

TEST(CudaCompile, SharedMemoryAboveTheStaticLimitIsDynamic) {
  // 14000 floats + 32 vec4 + 1 uint + 8 vec2 = 56580 bytes, over 48 KiB.
  const KernelSpec big = test::shared_kernel(14000);
  auto source = generate_source(Backend::Cuda, big, 0);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->find("__shared__ float tile["), std::string::npos);
  // The extern form declares no size; the launch supplies the bytes.
  EXPECT_NE(source->find("extern __shared__"), std::string::npos);
  LMX_COMPILE_OR_SKIP(ptx, big, 0);
  ASSERT_TRUE(ptx.has_value()) << ptx.error().chain();
  EXPECT_NE(as_text(*ptx).find(".extern .shared"), std::string::npos);

  // With 1024 floats the same arrays take 4096 + 580 = 4676 bytes, which fits the static limit, so
  // the array is declared with its size.
  auto small = generate_source(Backend::Cuda, test::shared_kernel(1024), 0);
  ASSERT_TRUE(small.has_value());
  EXPECT_NE(small->find("__shared__ float tile[1024];"), std::string::npos);
}

TEST(CudaCompile, SyntaxErrorGivesTheLogAndTheObserverTheNumberedSource) {
  KernelSpec spec = test::mul_add_kernel(false);
  spec.body = "void kernel_main() {\n  float x = ;\n}\n";
  // Drops failures left by earlier tests, so that the count of one below is this compile's alone.
  failures.take();
  LMX_COMPILE_OR_SKIP(ptx, spec, 0);
  ASSERT_FALSE(ptx.has_value());
  EXPECT_EQ(ptx.error().kind(), GpuFault::Kind::Compile);
  const std::string chain = ptx.error().chain();
  EXPECT_NE(chain.find("cuda_mul_add"), std::string::npos);
  EXPECT_NE(chain.find("expected an expression"), std::string::npos) << chain;
  // The error carries the compiler's log without the source; the numbered source goes to the
  // observer only.
  EXPECT_EQ(chain.find("kernel_main"), std::string::npos) << "the source is in the message";
  const auto seen = failures.take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].backend, Backend::Cuda);
  EXPECT_EQ(seen[0].reason.chain(), chain);
  EXPECT_NE(seen[0].source.find("    1 | // lumivex kernel cuda_mul_add"), std::string::npos);
  // Searched without its line number, because that depends on how much generated text comes before
  // the body.
  EXPECT_NE(seen[0].source.find("| void kernel_main() {"), std::string::npos);
}

TEST(CudaGenerate, SourceOpensWithNameAndKeyAndSpellsConsts) {
  const KernelSpec spec = test::math_kernel();
  auto source = generate_source(Backend::Cuda, spec, 0);
  ASSERT_TRUE(source.has_value()) << source.error().chain();
  // rfind from position 0 can match only at the very start, so this checks a prefix without
  // searching the rest.
  EXPECT_EQ(source->rfind("// lumivex kernel cuda_math_names\n// key " + spec.key().hex(), 0), 0u);
  // The smallest int is spelled as a subtraction because 2147483648 does not fit an int before the
  // minus is applied. Parentheses keep negative values whole inside larger expressions, and nine
  // significant digits are enough to restore a float exactly.
  for (const char* line :
       {"#define WIDTH 64\n", "#define NEG (-3)\n", "#define MOST_NEGATIVE (-2147483647 - 1)\n",
        "#define COUNT 7u\n", "#define SCALE 1.00000001e-01f\n",
        "#define NEG_SCALE (-2.50000000e+00f)\n", "#define FLAG 1\n"}) {
    EXPECT_NE(source->find(line), std::string::npos) << line;
  }
  EXPECT_NE(source->find("extern \"C\" __global__ void __launch_bounds__(64) cuda_math_names("),
            std::string::npos);
  // With no includes the source compiles without any header files at hand.
  EXPECT_EQ(source->find("#include"), std::string::npos);
}

TEST(CudaGenerate, RefusesWhatCannotBeSpelled) {
  struct Case {
    const char* what;
    void (*change)(KernelSpec&);
  };
  const Case cases[] = {
      {"kernel name", [](KernelSpec& s) { s.name = "bad name"; }},
      {"buffer name", [](KernelSpec& s) { s.buffers[0].name = "a[0]"; }},
      {"scalar name",
       [](KernelSpec& s) {
         s.scalars = {{"1n", ScalarType::Uint}};
       }},
      {"const name",
       [](KernelSpec& s) {
         s.consts = {{"", true}};
       }},
      {"int beyond 32 bits",
       [](KernelSpec& s) {
         // 2^31 is 2147483648, one more than the largest 32-bit int.
         s.consts = {{"BIG", int64_t{1} << 31}};
       }},
      {"NaN",
       [](KernelSpec& s) {
         // NaN and infinity have no literal in C++, so no #define could carry them.
         s.consts = {{"F", std::numeric_limits<float>::quiet_NaN()}};
       }},
      {"infinity",
       [](KernelSpec& s) {
         s.consts = {{"F", -std::numeric_limits<float>::infinity()}};
       }},
      {"empty shared array",
       [](KernelSpec& s) {
         s.shared = {{"t", ElemType::Float, 0}};
       }},
      {"shuffles in a partial group of eight",
       [](KernelSpec& s) {
         s.uses_subgroups = true;
         // Twelve threads fill one group of eight and leave four over, which is the partial group
         // to be refused.
         s.group = {12, 1, 1};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh spec for each case keeps one change from reaching the next. The unchanged kernel
    // compiles in the multiply-and-add test, so a refusal here comes from the change.
    KernelSpec spec = test::mul_add_kernel(false);
    c.change(spec);
    auto source = generate_source(Backend::Cuda, spec, 0);
    ASSERT_FALSE(source.has_value());
    EXPECT_EQ(source.error().kind(), GpuFault::Kind::Compile);
  }
}

}  // namespace
}  // namespace lumivex::gpu
