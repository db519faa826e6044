// nlm_bilateral's shared-memory refusal of a radius the device cannot hold,
// on the Vulkan device.
#include <gtest/gtest.h>

#include <vector>

#include "kernels/nlmeans/nlm_bilateral.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::nlmeans {
namespace {

namespace k = core::kernels::nlmeans;

using BilateralLimits = VulkanTest;

// The largest tile needs more shared memory than lavapipe's 32 KiB: the record
// says so, and the launch is refused with a Limit fault instead of running.
TEST_F(BilateralLimits, RefusesATileLargerThanTheDeviceOffers) {
  const k::NlmBilateralInfo largest{
      .n = 4, .width = 64, .height = 16, .channels = 3, .radius = 22, .block_x = 32, .block_y = 8};
  EXPECT_EQ(k::shared_bytes(largest), 63232u);
  if (k::shared_bytes(largest) <= client().props().max_shared_bytes) {
    GTEST_SKIP() << "the device holds the largest tile";
  }
  const size_t len = size_t{64} * 16 * 4;
  auto input = upload(client(), std::vector<float>(len, 0.5f));
  auto output = upload(client(), std::vector<float>(len, 0.0f));
  auto r = launch(client(), largest,
                  {.input = input.whole(),
                   .output = output.whole(),
                   .frame = 0,
                   .inv_two_sigma_s_sq = 0.001f,
                   .inv_two_sigma_r_sq = 1.0f});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), gpu::GpuFault::Kind::Limit) << r.error().chain();
}

}  // namespace
}  // namespace lumivex::test::kernels::nlmeans
