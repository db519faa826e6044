// Both pair-window kernels compile for CUDA with NVRTC at their largest and
// smallest compile-time values, with their entry points in the PTX.
#include <gtest/gtest.h>

#include <string>

#include "lumivex/gpu/client.hpp"
#include "nlm_pair_window/pair_kernel_table.hpp"
#include "support/require.hpp"

namespace lumivex::test::pair {
namespace {

TEST(PairWindowCuda, CompilesToPtx) {
  for (const Compiled& c : pair_kernels()) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.spec.has_value()) << c.spec.error().chain();
    auto ptx = gpu::compile_offline(gpu::Backend::Cuda, *c.spec);
    if (!ptx && ptx.error().kind() == gpu::GpuFault::Kind::DriverMissing) {
      LMX_MISSING("NVRTC not available: " + ptx.error().chain());
    }
    ASSERT_TRUE(ptx.has_value()) << ptx.error().chain();
    const std::string text(reinterpret_cast<const char*>(ptx->data()), ptx->size());
    EXPECT_NE(text.find(".entry " + c.spec->name + "("), std::string::npos);
  }
}

}  // namespace
}  // namespace lumivex::test::pair
