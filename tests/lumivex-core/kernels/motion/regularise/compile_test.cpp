// The NL4D stream's kernels compile for CUDA with NVRTC at their largest
// compile-time values, with their entry points in the PTX.
#include <gtest/gtest.h>

#include "lumivex-core/kernels/motion/regularise/kernel_table.hpp"
#include "support/ptx_check.hpp"

namespace lumivex::test::kernels::motion::regularise {
namespace {

TEST(Nl4dKernelsCuda, EveryKernelCompilesToPtx) {
  test::expect_every_kernel_compiles_to_ptx(kernel_table());
}

}  // namespace
}  // namespace lumivex::test::kernels::motion::regularise
