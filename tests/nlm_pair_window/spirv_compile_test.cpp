// The pair-window kernels compile to SPIR-V with shaderc, in both forms of
// their window, at their largest and smallest compile-time values.
#include <gtest/gtest.h>

#include <string>

#include "lumivex/gpu/client.hpp"
#include "nlm_pair_window/pair_kernel_table.hpp"
#include "support/require.hpp"

namespace lumivex::test::pair {
namespace {

TEST(PairWindowSpirv, CompilesToSpirv) {
  for (const TableKernel& c : pair_kernels()) {
    if (!c.for_spirv) continue;
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.spec.has_value()) << c.spec.error().chain();
    auto words = gpu::compile_offline(gpu::Backend::Vulkan, *c.spec);
    ASSERT_TRUE(words.has_value()) << words.error().chain();
    EXPECT_GT(words->size(), 20u);
  }
}

}  // namespace
}  // namespace lumivex::test::pair
