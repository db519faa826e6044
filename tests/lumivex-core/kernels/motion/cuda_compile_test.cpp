// Every motion kernel compiles for CUDA with NVRTC at its largest
// compile-time values and its smallest, with its entry point in the PTX.
#include <gtest/gtest.h>

#include "lumivex-core/kernels/motion/kernel_table.hpp"
#include "support/ptx_check.hpp"

namespace lumivex::test::nlm {
namespace {

TEST(NlmMotionKernelsCuda, EveryKernelCompilesToPtx) {
  expect_every_kernel_compiles_to_ptx(motion_kernel_table());
}

}  // namespace
}  // namespace lumivex::test::nlm
