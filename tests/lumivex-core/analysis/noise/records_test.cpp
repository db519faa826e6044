// The noise kernels' records without a device: names and keys, and the
// records they refuse (the compile checks are the kernel registry's).
#include <gtest/gtest.h>

#include "kernels/noise/nlm_noise_partial.hpp"
#include "kernels/noise/nlm_noise_reduce.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/nlm_temporal_noise_stats.hpp"
#include "kernels/noise/nlm_temporal_stats_zero.hpp"

namespace lumivex::test::noise {
namespace {

namespace k = core::kernels::noise;

// The build name carries the vector width; the key covers every
// compile-time field, the slot scalars not.
TEST(NoiseKernelRecords, NamesAndKeys) {
  const k::NlmNoisePartialInfo partial{4, 64, 48, 3, 32, 8};
  EXPECT_EQ(k::build_name(partial), "nlm_noise_partial_n_4");
  const k::NlmTemporalNoiseStatsInfo stats{2, 64, 48, 2, 16, false};
  EXPECT_EQ(k::build_name(stats), "nlm_temporal_noise_stats_n_2");
  auto a = kernel_spec(stats);
  auto b = kernel_spec(k::NlmTemporalNoiseStatsInfo{2, 64, 48, 2, 16, true});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key(), b->key());
  EXPECT_TRUE(a->exact);
  // The records are laid out for 16 x 16 blocks only, those of the matches.
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseStatsInfo{1, 64, 48, 1, 8, true}));
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseStatsInfo{1, 64, 48, 1, 8, false}));
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseStatsInfo{2, 64, 48, 1, 16, true}));
  EXPECT_FALSE(kernel_spec(k::NlmNoisePartialInfo{2, 64, 48, 3, 32, 8}));
  const k::NlmTemporalNoiseMatchedInfo matched{4, 64, 48, 4, 8};
  EXPECT_EQ(k::build_name(matched), "nlm_temporal_noise_matched_n_4");
  auto m8 = kernel_spec(matched);
  auto m2 = kernel_spec(k::NlmTemporalNoiseMatchedInfo{4, 64, 48, 4, 2});
  ASSERT_TRUE(m8 && m2);
  EXPECT_NE(m8->key(), m2->key());
  EXPECT_TRUE(m8->exact);
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseMatchedInfo{4, 64, 48, 4, 9}));
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseMatchedInfo{2, 64, 48, 1, 8}));
}

}  // namespace
}  // namespace lumivex::test::noise
