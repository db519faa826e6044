// The noise kernels' records without a device: names and keys, and the
// records they refuse (the compile checks are the kernel registry's).
#include <gtest/gtest.h>

#include "kernels/noise/nlm_noise_partial.hpp"
#include "kernels/noise/nlm_noise_reduce.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/nlm_temporal_noise_stats.hpp"
#include "kernels/noise/nlm_temporal_stats_zero.hpp"

namespace lumivex::test::analysis::noise {
namespace {

namespace k = core::kernels::noise;

// The build name carries the vector width; the key covers every
// compile-time field, the slot scalars not.
TEST(NoiseKernelRecords, NamesAndKeys) {
  const k::NlmNoisePartialInfo partial{
      .n = 4, .width = 64, .height = 48, .channels = 3, .block_x = 32, .block_y = 8};
  EXPECT_EQ(k::build_name(partial), "nlm_noise_partial_n_4");
  const k::NlmTemporalNoiseStatsInfo stats{
      .n = 2, .width = 64, .height = 48, .stored_ch = 2, .block = 16, .luma_fields = false};
  EXPECT_EQ(k::build_name(stats), "nlm_temporal_noise_stats_n_2");
  auto a = kernel_spec(stats);
  auto b = kernel_spec(k::NlmTemporalNoiseStatsInfo{
      .n = 2, .width = 64, .height = 48, .stored_ch = 2, .block = 16, .luma_fields = true});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key(), b->key());
  EXPECT_TRUE(a->exact);
  // The records are laid out for 16 x 16 blocks only, those of the matches.
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseStatsInfo{
      .n = 1, .width = 64, .height = 48, .stored_ch = 1, .block = 8, .luma_fields = true}));
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseStatsInfo{
      .n = 1, .width = 64, .height = 48, .stored_ch = 1, .block = 8, .luma_fields = false}));
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseStatsInfo{
      .n = 2, .width = 64, .height = 48, .stored_ch = 1, .block = 16, .luma_fields = true}));
  EXPECT_FALSE(kernel_spec(k::NlmNoisePartialInfo{
      .n = 2, .width = 64, .height = 48, .channels = 3, .block_x = 32, .block_y = 8}));
  const k::NlmTemporalNoiseMatchedInfo matched{
      .n = 4, .width = 64, .height = 48, .stored_ch = 4, .radius = 8};
  EXPECT_EQ(k::build_name(matched), "nlm_temporal_noise_matched_n_4");
  auto m8 = kernel_spec(matched);
  auto m2 = kernel_spec(k::NlmTemporalNoiseMatchedInfo{
      .n = 4, .width = 64, .height = 48, .stored_ch = 4, .radius = 2});
  ASSERT_TRUE(m8 && m2);
  EXPECT_NE(m8->key(), m2->key());
  EXPECT_TRUE(m8->exact);
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseMatchedInfo{
      .n = 4, .width = 64, .height = 48, .stored_ch = 4, .radius = 9}));
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseMatchedInfo{
      .n = 2, .width = 64, .height = 48, .stored_ch = 1, .radius = 8}));
}

}  // namespace
}  // namespace lumivex::test::analysis::noise
