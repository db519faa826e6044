// The noise kernels' records without a device: their build names and
// exactness (keys, texts, refusals and the compile checks are the kernel
// registry's, tests/lumivex-core/kernels).
#include <gtest/gtest.h>

#include "kernels/noise/nlm_noise_partial.hpp"
#include "kernels/noise/nlm_noise_reduce.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/nlm_temporal_noise_stats.hpp"
#include "kernels/noise/nlm_temporal_stats_zero.hpp"
#include "kernels/noise/noise_form.hpp"

namespace lumivex::test::analysis::noise {
namespace {

namespace k = core::kernels::noise;

// The build name carries the vector width; the measurements are exact.
TEST(NoiseKernelRecords, NamesAndExactness) {
  const k::NlmNoisePartialInfo partial{
      .n = 4, .width = 64, .height = 48, .channels = 3, .block_x = 32, .block_y = 8};
  EXPECT_EQ(k::build_name(partial), "nlm_noise_partial_n_4");
  const k::NlmTemporalNoiseStatsInfo stats{
      .n = 2, .width = 64, .height = 48, .stored_ch = 2, .block = 16, .luma_fields = false};
  EXPECT_EQ(k::build_name(stats), "nlm_temporal_noise_stats_n_2");
  auto a = kernel_spec(stats);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->exact);
  const k::NlmTemporalNoiseMatchedInfo matched{
      .n = 4, .width = 64, .height = 48, .stored_ch = 4, .radius = 8};
  EXPECT_EQ(k::build_name(matched), "nlm_temporal_noise_matched_n_4");
  auto m8 = kernel_spec(matched);
  ASSERT_TRUE(m8);
  EXPECT_TRUE(m8->exact);
}

// The CPU adapter takes the fewer-reads form where it offers groups of eight
// lanes in a workgroup of 64 units; every other device, and a CPU adapter
// without them, the direct form.
TEST(TemporalStatsZeroRecord, GroupsFollowTheLengthUpToTheLimit) {
  EXPECT_EQ(k::NlmTemporalStatsZeroInfo::for_length(300).total_threads, 512u);
  EXPECT_EQ(k::NlmTemporalStatsZeroInfo::for_length(512).total_threads, 512u);
  EXPECT_EQ(k::NlmTemporalStatsZeroInfo::for_length(65535u * 256u + 1).total_threads,
            65535u * 256u);
}

}  // namespace
}  // namespace lumivex::test::analysis::noise
