// Motion grids and rings a device cannot launch or index are refused when the
// stream is built, naming the frame, the grid and the limit; a pair ring can
// be the stream's largest binding.
#include "analysis/motion/fit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "streams/nlmeans/device_fit.hpp"

namespace lumivex::core::analysis::motion {
namespace {

gpu::DeviceProps small_device() {
  gpu::DeviceProps p;
  p.storage_offset_alignment = 16;
  p.max_shared_bytes = 32768;
  p.max_storage_range = uint64_t{128} << 20;
  p.max_group_count[0] = 200;
  p.max_group_count[1] = 200;
  p.max_group_count[2] = 1;
  return p;
}

TEST(MotionFit, GridsPastTheDevicesWorkgroupCountsAreRefused) {
  const gpu::DeviceProps props = small_device();
  model::NlmParams p;
  p.temporal_radius = 1;
  p.patch_radius = 1;
  p.search_radius = 1;
  // 2400 pixels at a step of 8 is 300 block columns; the 32 x 8 image grid
  // of 75 columns fits.
  const model::FrameShape wide{2400, 16, 1, 1, 3};
  p.motion_compensation = settings::MotionCompensationMode::with({16, 8, 4, 2, {}});
  auto refused = streams::nlmeans::check_stream_fits(props, wide, p, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "frame dimensions 2400x16 need a motion block grid of 300x2 blocks, one workgroup "
            "each, the device allows 200x200");
  p.motion_compensation = settings::MotionCompensationMode::none();
  p.hq = settings::HqParams{.sigma_override = 0.01f, .temporal_confidence = true};
  refused = streams::nlmeans::check_stream_fits(props, wide, p, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("confidence block grid of 300x2"), std::string::npos);
  // Within the limits both build.
  EXPECT_TRUE(streams::nlmeans::check_stream_fits(props, model::FrameShape{1600, 16, 1, 1, 3}, p,
                                                  std::nullopt));
}

// Kernels take ring offsets as 32-bit values, so a ring whose elements they
// cannot all number is refused when the stream is built, before any frame
// could form such an offset; one that fits is built.
TEST(StreamFit, ARingPastThirtyTwoBitIndicesIsRefused) {
  gpu::DeviceProps props = small_device();
  props.max_storage_range = 0;                              // no binding limit
  props.max_group_count[0] = props.max_group_count[1] = 0;  // 65535
  model::NlmParams p;
  p.temporal_radius = 8;
  p.patch_radius = 1;
  p.search_radius = 1;
  p.strength = 1.0f;
  // 17 slots of 16384 x 16384: the last slot starts at 2^32 elements.
  auto refused = streams::nlmeans::check_stream_fits(
      props, model::FrameShape{16384, 16384, 1, 1, 17}, p, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "a clip of 16384x16384 needs 4563402752 values for the frame ring of 17 frames with "
            "one value per pixel, more than the 4294967295 that 32-bit element indices address; "
            "use a lower temporal_radius or a faster preset");
  auto fits = streams::nlmeans::check_stream_fits(props, model::FrameShape{16384, 15000, 1, 1, 17},
                                                  p, std::nullopt);
  EXPECT_TRUE(fits) << fits.error().message();
}

TEST(MotionFit, APairRingLargerThanTheFrameRingIsTheLargestBinding) {
  model::NlmParams p;
  p.temporal_radius = 8;
  const model::FrameShape shape{1024, 1024, 1, 1, 17};
  EXPECT_EQ(std::string(streams::nlmeans::largest_binding(shape, p.services(), 16).what),
            "frame ring");
  // Blocks every pixel: 32 vector fields of a million blocks outweigh 17
  // frames.
  p.motion_compensation = settings::MotionCompensationMode::with({4, 3, 1, 1, {}});
  const MotionLayout layout = MotionLayout::of(p.services(), shape, 16);
  ASSERT_GT(layout.pair_ring, shape.ring_floats() * 4);
  const streams::StreamBuffer largest = streams::nlmeans::largest_binding(shape, p.services(), 16);
  EXPECT_EQ(std::string(largest.what), "motion pair ring");
  EXPECT_EQ(largest.bytes, layout.pair_ring);
}

}  // namespace
}  // namespace lumivex::core::analysis::motion
