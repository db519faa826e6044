// Both pair-window kernels compile for CUDA with NVRTC at their largest and
// smallest compile-time values, with their entry points in the PTX.
#include <gtest/gtest.h>

#include "lumivex-core/kernels/nlmeans/pair_window/pair_kernel_table.hpp"
#include "support/ptx_check.hpp"

namespace lumivex::test::pair {
namespace {

TEST(PairWindowCuda, CompilesToPtx) { nlm::expect_every_kernel_compiles_to_ptx(pair_kernels()); }

}  // namespace
}  // namespace lumivex::test::pair
