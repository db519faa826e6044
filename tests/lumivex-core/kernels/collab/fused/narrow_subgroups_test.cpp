// On the CPU adapter narrowed to subgroups of four lanes
// (LP_NATIVE_VECTOR_WIDTH=128, set by CTest for this process only) the
// collaborative kernel would compute its eight-lane sums over four lanes and
// report garbage as success: preparing it is refused with a message that
// names the need, so a stream can try its next accelerator.
#include <gtest/gtest.h>

#include <string>

#include "kernels/collab/fused/collab_fused.hpp"
#include "lumivex-core/kernels/collab/fused/fused_pass.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::collab::fused {
namespace {

namespace cf = core::kernels::collab::fused;
using NarrowSubgroups = test::VulkanTest;

TEST_F(NarrowSubgroups, TheCollaborativeKernelIsRefusedByName) {
  if (client().props().subgroup_size != 4) {
    LMX_MISSING("the CPU adapter kept subgroups of " +
                std::to_string(client().props().subgroup_size) +
                " lanes under LP_NATIVE_VECTOR_WIDTH=128");
  }
  const auto spec = cf::kernel_spec(info_for(PassInput{}));
  ASSERT_TRUE(spec.has_value()) << spec.error().chain();
  const auto refused = client().prepare(*spec);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), gpu::GpuFault::Kind::Unsupported);
  EXPECT_NE(refused.error().message().find(
                "kernel collab_fused_n_1 needs subgroups of a multiple of 8 lanes"),
            std::string::npos)
      << refused.error().chain();
}

}  // namespace
}  // namespace lumivex::test::kernels::collab::fused
