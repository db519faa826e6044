// Every collaborative test kernel of this folder
// compiles for CUDA with NVRTC, with its entry point in the PTX.
#include <gtest/gtest.h>

#include "lumivex-core/kernels/collab/test_kernels.hpp"
#include "support/ptx_check.hpp"

namespace lumivex::test::kernels::collab {
namespace {

TEST(CollabKernelsCuda, EveryKernelCompilesToPtx) {
  test::expect_every_kernel_compiles_to_ptx(kernel_table());
}

}  // namespace
}  // namespace lumivex::test::kernels::collab
