// Every NL-means kernel compiles for CUDA with NVRTC at its largest
// compile-time values (and its smallest), with its entry point in the PTX.
#include <gtest/gtest.h>

#include "lumivex-core/kernels/nlmeans/kernel_table.hpp"
#include "support/ptx_check.hpp"

namespace lumivex::test::nlm {
namespace {

TEST(NlmKernelsCuda, EveryKernelCompilesToPtx) {
  expect_every_kernel_compiles_to_ptx(kernel_table());
}

}  // namespace
}  // namespace lumivex::test::nlm
