// collab_zero_accum refuses, by its buffer's name, a view shorter than the
// slot its launch names, on the Vulkan device.
#include <gtest/gtest.h>

#include <string>

#include "kernels/collab/collab_zero_accum.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::collab {
namespace {

namespace ck = core::kernels::collab;

using CollabAccumulators = test::VulkanTest;

TEST_F(CollabAccumulators, ZeroRefusesViewsShorterThanTheSlot) {
  auto& gpu = client();
  const auto info = ck::CollabZeroAccumInfo::for_frame(64, 2, ck::AccumLayout::Pair).value();
  auto accum = gpu.alloc_bytes(2 * 64 * 2 * 4), wsum = gpu.alloc_bytes(2 * 64 * 4);
  ASSERT_TRUE(accum && wsum);
  auto refused = ck::launch(
      gpu, info, {.accum = accum->whole(), .wsum = wsum->whole(), .frame_offset = 2 * 64});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("buffer accum binds 1024 bytes"), std::string::npos)
      << refused.error().chain();
}

// The packed layout's words are 8 bytes: a view of 32-bit weights for the
// slot's pixels is short.
TEST_F(CollabAccumulators, ZeroRefusesPackedWordsShorterThanTheSlot) {
  auto& gpu = client();
  const auto info = ck::CollabZeroAccumInfo::for_frame(64, 2, ck::AccumLayout::Packed).value();
  auto accum = gpu.alloc_bytes(3 * 64 * 4), wsum = gpu.alloc_bytes(3 * 64 * 4);
  ASSERT_TRUE(accum && wsum);
  auto refused = ck::launch(
      gpu, info, {.accum = accum->whole(), .wsum = wsum->whole(), .frame_offset = 2 * 64});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find(
                "buffer wsum binds 768 bytes, the launch indexes 192 elements of 8 bytes"),
            std::string::npos)
      << refused.error().chain();
}

}  // namespace
}  // namespace lumivex::test::kernels::collab
