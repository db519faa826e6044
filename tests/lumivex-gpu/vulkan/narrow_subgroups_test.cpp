// The CPU adapter with 128-bit vectors (LP_NATIVE_VECTOR_WIDTH=128, set by
// CTest for this executable only, since the driver reads it once per
// process) has subgroups of four lanes. An eight-lane kernel would run there
// and return garbage, so preparing it is refused with a message naming the
// need; kernels without shuffles still run.
#include <gtest/gtest.h>

#include <string>

#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex-gpu/vulkan/vulkan_fixture.hpp"

namespace lumivex::test::vulkan {
namespace {

using NarrowSubgroups = VulkanTest;

TEST_F(NarrowSubgroups, EightLaneKernelsAreRefusedByNameOtherKernelsRun) {
  if (client_.props().subgroup_size != 4) {
    LMX_MISSING("the CPU adapter kept subgroups of " +
                std::to_string(client_.props().subgroup_size) +
                " lanes under LP_NATIVE_VECTOR_WIDTH=128");
  }
  auto refused =
      client_.prepare(codegen::dialect::shuffle_kernel(codegen::dialect::ShuffleMode::Xor));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), gpu::GpuFault::Kind::Unsupported);
  EXPECT_NE(
      refused.error().message().find("kernel dt_shuffle needs subgroups of a multiple of 8 lanes"),
      std::string::npos)
      << refused.error().debug();

  auto plain = client_.prepare(codegen::dialect::grid_stride_kernel(256));
  EXPECT_TRUE(plain.has_value()) << plain.error().debug();
}

}  // namespace
}  // namespace lumivex::test::vulkan
