// The pair-window kernels compile to SPIR-V with shaderc, in both forms of
// their window, at their largest and smallest compile-time values.
#include <gtest/gtest.h>

#include "lumivex-core/kernels/nlmeans/pair_window/pair_kernel_table.hpp"
#include "support/spirv_check.hpp"

namespace lumivex::test::pair {
namespace {

TEST(PairWindowSpirv, CompilesToSpirv) {
  nlm::expect_every_kernel_compiles_to_spirv(pair_kernels());
}

}  // namespace
}  // namespace lumivex::test::pair
