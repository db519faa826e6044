// The NL4D stream's kernels compile for CUDA with NVRTC at their largest
// compile-time values, with their entry points in the PTX.
#include <gtest/gtest.h>

#include "nl4d_kernels/kernel_table.hpp"
#include "nlm_support/ptx_check.hpp"

namespace lumivex::test::nl4d {
namespace {

TEST(Nl4dKernelsCuda, EveryKernelCompilesToPtx) {
  nlm::expect_every_kernel_compiles_to_ptx(kernel_table());
}

}  // namespace
}  // namespace lumivex::test::nl4d
