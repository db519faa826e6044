// Every noise kernel compiles for CUDA with NVRTC at every lane count, with
// and without the quadrant fields, its entry point in the PTX.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/noise/nlm_noise_partial.hpp"
#include "kernels/noise/nlm_noise_reduce.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/nlm_temporal_noise_stats.hpp"
#include "kernels/noise/nlm_temporal_stats_zero.hpp"
#include "support/ptx_check.hpp"
#include "support/table_kernel.hpp"

namespace lumivex::test::noise {
namespace {

namespace k = core::kernels::noise;

// The result has 14 entries: four per lane count, (1 + 1 + 2) x 3 = 12, and two kernels that take
// no lane count. A new compile-time variant needs its own entry here to be compiled by the test
// below.
std::vector<TableKernel> noise_kernels() {
  constexpr uint32_t kW = 1920, kH = 1080;
  std::vector<TableKernel> t;
  for (uint64_t n : {1u, 2u, 4u}) {
    // Three channels travel in four lanes, so n = 4 gives 3 here, while 1 and 2 stay as they are.
    // Only the partial kernel takes this count; the temporal ones are given the lane count itself.
    const uint32_t channels = n == 4 ? 3 : static_cast<uint32_t>(n);
    const std::string lanes = std::to_string(n) + " lanes";
    t.push_back({"nlm_noise_partial " + lanes,
                 kernel_spec(k::NlmNoisePartialInfo{n, kW, kH, channels, 32, 8})});
    t.push_back({"nlm_temporal_noise_matched " + lanes,
                 kernel_spec(k::NlmTemporalNoiseMatchedInfo{n, kW, kH, static_cast<uint32_t>(n),
                                                            k::kMaxMatchedRadius})});
    // The flag is a compile-time field, so each value is a separate program and needs its own
    // entry.
    for (bool luma : {false, true}) {
      t.push_back({"nlm_temporal_noise_stats " + lanes + (luma ? ", luma fields" : ""),
                   kernel_spec(k::NlmTemporalNoiseStatsInfo{n, kW, kH, static_cast<uint32_t>(n), 16,
                                                            luma})});
    }
  }
  t.push_back({"nlm_noise_reduce", kernel_spec(k::NlmNoiseReduceInfo{256})});
  // 1920 / 16 = 120 blocks across and 1080 / 16 = 67.5, rounded up to 68, down; times 45 this
  // makes a length of 367200.
  t.push_back({"nlm_temporal_stats_zero",
               kernel_spec(k::NlmTemporalStatsZeroInfo::for_length(120 * 68 * 45))});
  return t;
}

TEST(NoiseKernelsCuda, EveryKernelCompilesToPtx) {
  nlm::expect_every_kernel_compiles_to_ptx(noise_kernels());
}

// The build name carries the vector width; the key covers every
// compile-time field, the slot scalars not.
TEST(NoiseKernelRecords, NamesAndKeys) {
  const k::NlmNoisePartialInfo partial{4, 64, 48, 3, 32, 8};
  EXPECT_EQ(k::build_name(partial), "nlm_noise_partial_n_4");
  const k::NlmTemporalNoiseStatsInfo stats{2, 64, 48, 2, 16, false};
  EXPECT_EQ(k::build_name(stats), "nlm_temporal_noise_stats_n_2");
  auto a = kernel_spec(stats);
  auto b = kernel_spec(k::NlmTemporalNoiseStatsInfo{2, 64, 48, 2, 16, true});
  // Both specs must exist before their keys are read through them. They differ in the last field
  // alone, so unequal keys show that this field is part of the key.
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key(), b->key());
  EXPECT_TRUE(a->exact);
  // The records are laid out for 16 x 16 blocks only, those of the matches.
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseStatsInfo{1, 64, 48, 1, 8, true}));
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseStatsInfo{1, 64, 48, 1, 8, false}));
  // The block size is the accepted 16 here, so the refusal comes from one channel in two lanes.
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseStatsInfo{2, 64, 48, 1, 16, true}));
  // Three channels do not fit in two lanes.
  EXPECT_FALSE(kernel_spec(k::NlmNoisePartialInfo{2, 64, 48, 3, 32, 8}));
  const k::NlmTemporalNoiseMatchedInfo matched{4, 64, 48, 4, 8};
  EXPECT_EQ(k::build_name(matched), "nlm_temporal_noise_matched_n_4");
  auto m8 = kernel_spec(matched);
  auto m2 = kernel_spec(k::NlmTemporalNoiseMatchedInfo{4, 64, 48, 4, 2});
  ASSERT_TRUE(m8 && m2);
  EXPECT_NE(m8->key(), m2->key());
  EXPECT_TRUE(m8->exact);
  // The radius of 8 passed above with the same other fields, so 9 is the first one refused.
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseMatchedInfo{4, 64, 48, 4, 9}));
  EXPECT_FALSE(kernel_spec(k::NlmTemporalNoiseMatchedInfo{2, 64, 48, 1, 8}));
}

}  // namespace
}  // namespace lumivex::test::noise
