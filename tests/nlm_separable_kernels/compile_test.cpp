// Every separable NL-means kernel compiles for CUDA with NVRTC at its largest
// compile-time values (and its smallest), with its entry point in the PTX.
#include <gtest/gtest.h>

#include <string>

#include "lumivex/gpu/client.hpp"
#include "nlm_separable_kernels/kernel_table.hpp"
#include "support/require.hpp"

namespace lumivex::test::separable {
namespace {

TEST(NlmSeparableKernelsCuda, EveryKernelCompilesToPtx) {
  for (const TableKernel& k : kernel_table()) {
    SCOPED_TRACE(k.label);
    ASSERT_TRUE(k.spec.has_value()) << k.spec.error().chain();
    auto ptx = gpu::compile_offline(gpu::Backend::Cuda, *k.spec, k.alias_mask);
    if (!ptx && ptx.error().kind() == gpu::GpuFault::Kind::DriverMissing) {
      LMX_MISSING("NVRTC not available: " + ptx.error().chain());
    }
    ASSERT_TRUE(ptx.has_value()) << ptx.error().chain();
    const std::string text(reinterpret_cast<const char*>(ptx->data()), ptx->size());
    EXPECT_NE(text.find(".entry " + k.spec->name + "("), std::string::npos);
  }
}

}  // namespace
}  // namespace lumivex::test::separable
