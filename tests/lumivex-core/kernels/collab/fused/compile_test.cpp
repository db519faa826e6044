// Every test kernel of the collaborative kernel's fused folder compiles for
// CUDA with NVRTC, the searches at their largest radii, with its entry point
// in the PTX.
#include <gtest/gtest.h>

#include "lumivex-core/kernels/collab/fused/test_kernels.hpp"
#include "support/ptx_check.hpp"

namespace lumivex::test::kernels::collab::fused {
namespace {

TEST(CollabFusedFunctionsCuda, EveryKernelCompilesToPtx) {
  test::expect_every_kernel_compiles_to_ptx(kernel_table());
}

}  // namespace
}  // namespace lumivex::test::kernels::collab::fused
