// The separable pass's launch count, its kernels at a stream's values and the
// device check of their shared memory, without a device.
#include <gtest/gtest.h>

#include <string>

#include "streams/nlmeans/device_fit.hpp"
#include "streams/nlmeans/main_pass_separable.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::Depth;
namespace {

TEST(NlmSeparableSequence, ThreeLaunchesPerPairOffsetAndFourPerSpatialOffset) {
  EXPECT_EQ(streams::nlmeans::separable_launch_count(1, 2), 123u);  // 3 x 25 + 4 x 12
  EXPECT_EQ(streams::nlmeans::separable_launch_count(2, 2), 198u);
  EXPECT_EQ(streams::nlmeans::separable_launch_count(0, 2), 48u);
  EXPECT_EQ(streams::nlmeans::separable_launch_count(0, 0), 0u);
  EXPECT_EQ(streams::nlmeans::separable_launch_count(2, 0), 6u);  // q = (0, 0) for each dt
  EXPECT_EQ(streams::nlmeans::separable_launch_count(2, 8), 3u * 2 * 289 + 4 * 144);
}

TEST(NlmSeparableSequence, StreamsCompileOnlyTheKernelsTheyLaunch) {
  const model::FrameShape shape{40, 32, 3, 4, 3};
  auto spatial = streams::nlmeans::separable_kernel_specs(shape, 0, 9, false);
  ASSERT_TRUE(spatial) << spatial.error().chain();
  ASSERT_EQ(spatial->size(), 4u);
  EXPECT_EQ((*spatial)[0].spec.name, "nlm_distance_n_4");
  auto guided = streams::nlmeans::separable_kernel_specs(shape, 1, 16, true);
  ASSERT_TRUE(guided) << guided.error().chain();
  ASSERT_EQ(guided->size(), 7u);
  EXPECT_EQ((*guided)[0].spec.name, "nlm_distance_ref_n_4");
  EXPECT_EQ((*guided)[4].spec.name, "nlm_distance_pair_ref_n_4");
  EXPECT_EQ((*guided)[6].spec.name, "nlm_vweight_pair_accumulate_n_4");
  // The weight plane and the confidence placeholder are each bound twice.
  EXPECT_NE((*guided)[3].alias_mask, 0u);
  EXPECT_NE((*guided)[6].alias_mask, 0u);
}

TEST(NlmSeparableSequence, ADeviceWithLittleSharedMemoryRefusesThePairTiles) {
  // At patch radius 9 the pair kernel's two tiles of 32 x 26 floats need 6656
  // bytes, the single-offset kernels at most 3328.
  gpu::DeviceProps props;
  props.max_shared_bytes = 6000;
  model::NlmParams params;
  params.search_radius = 2;
  params.patch_radius = 9;
  const model::FrameShape spatial{64, 48, 1, 1, 1};
  EXPECT_TRUE(streams::nlmeans::check_stream_fits(props, spatial, params, Depth::Eight));
  params.temporal_radius = 1;
  const model::FrameShape temporal{64, 48, 1, 1, 3};
  auto refused = streams::nlmeans::check_stream_fits(props, temporal, params, Depth::Eight);
  ASSERT_FALSE(refused);
  for (const char* part :
       {"patch_radius=9", "6656 bytes", "nlm_vweight_pair_accumulate_n_1", "limit of 6000"}) {
    EXPECT_NE(refused.error().message().find(part), std::string::npos) << refused.error().message();
  }
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
