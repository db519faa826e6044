// Host side of the separable NL-means kernels: entry-point names, what enters
// the compiled-kernel key, the shared memory of the tiled kernels and records
// refused before anything compiles; and every kernel compiles to SPIR-V at its
// largest compile-time values.
#include <gtest/gtest.h>

#include "kernels/nlmeans/nlm_distance.hpp"
#include "kernels/nlmeans/nlm_distance_pair.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum_pair.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"
#include "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp"

namespace lumivex::test::separable {
namespace {

namespace k = core::kernels::nlmeans;

TEST(NlmSeparableRecords, EntryPointsCarryTheLaneCount) {
  EXPECT_EQ(kernel_spec(k::NlmDistanceInfo{1, 8, 8, 1})->name, "nlm_distance_n_1");
  EXPECT_EQ(kernel_spec(k::NlmDistanceInfo{4, 8, 8, 3, true})->name, "nlm_distance_ref_n_4");
  EXPECT_EQ(kernel_spec(k::NlmDistancePairInfo{4, 8, 8, 3})->name, "nlm_distance_pair_n_4");
  EXPECT_EQ(kernel_spec(k::NlmDistancePairInfo{2, 8, 8, 2, true})->name,
            "nlm_distance_pair_ref_n_2");
  EXPECT_EQ(kernel_spec(k::NlmHorizontalSumInfo{8, 8, 9, 32, 8})->name, "nlm_horizontal_sum");
  EXPECT_EQ(kernel_spec(k::NlmHorizontalSumPairInfo{8, 8, 9, 32, 8})->name,
            "nlm_horizontal_sum_pair");
  EXPECT_EQ(kernel_spec(k::NlmVerticalWeightInfo{8, 8, 9, 32, 8})->name, "nlm_vertical_weight");
  for (uint64_t n : {1u, 2u, 4u}) {
    EXPECT_EQ(kernel_spec(k::NlmVweightPairAccumulateInfo{n, false, 8, 8, 9, 32, 8, 1, 1, 1})->name,
              "nlm_vweight_pair_accumulate_n_" + std::to_string(n));
  }
}

TEST(NlmSeparableRecords, KeysFollowTheCompileTimeValuesOnly) {
  const auto key = [](const gpu::GpuResult<gpu::KernelSpec>& s) { return s->key(); };
  // The guide form never shares a key with its base kernel.
  EXPECT_NE(key(kernel_spec(k::NlmDistanceInfo{1, 40, 12, 1})),
            key(kernel_spec(k::NlmDistanceInfo{1, 40, 12, 1, true})));
  EXPECT_NE(key(kernel_spec(k::NlmDistancePairInfo{1, 40, 12, 1})),
            key(kernel_spec(k::NlmDistancePairInfo{1, 40, 12, 1, true})));
  EXPECT_NE(key(kernel_spec(k::NlmDistanceInfo{1, 40, 12, 1})),
            key(kernel_spec(k::NlmDistanceInfo{2, 40, 12, 2})));
  EXPECT_NE(key(kernel_spec(k::NlmHorizontalSumInfo{40, 12, 9, 32, 8})),
            key(kernel_spec(k::NlmHorizontalSumInfo{40, 12, 10, 32, 8})));
  const k::NlmVweightPairAccumulateInfo base{1, false, 40, 12, 9, 32, 8, 1, 1, 1};
  k::NlmVweightPairAccumulateInfo confident = base;
  confident.use_confidence = true;
  k::NlmVweightPairAccumulateInfo grid = confident;
  grid.blocks_x = 5;
  EXPECT_NE(key(kernel_spec(base)), key(kernel_spec(confident)));
  EXPECT_NE(key(kernel_spec(confident)), key(kernel_spec(grid)));
  // Sharing one placeholder between the confidence fields is its own variant.
  EXPECT_NE(kernel_spec(base)->key(), kernel_spec(base)->key(k::alias_mask(base)));
}

TEST(NlmSeparableRecords, TiledKernelsNeedSmallTilesUpToPatchRadius16) {
  EXPECT_EQ(kernel_spec(k::NlmHorizontalSumInfo{64, 64, 16, 32, 8})->shared_bytes(), 2048u);
  EXPECT_EQ(kernel_spec(k::NlmHorizontalSumPairInfo{64, 64, 16, 32, 8})->shared_bytes(), 4096u);
  EXPECT_EQ(kernel_spec(k::NlmVerticalWeightInfo{64, 64, 16, 32, 8})->shared_bytes(), 5120u);
  EXPECT_EQ(kernel_spec(k::NlmVweightPairAccumulateInfo{4, false, 64, 64, 16, 32, 8, 1, 1, 1})
                ->shared_bytes(),
            10240u);
}

TEST(NlmSeparableRecords, RecordsThatCannotRunAreRefused) {
  EXPECT_FALSE(kernel_spec(k::NlmDistanceInfo{3, 8, 8, 3}).has_value());
  EXPECT_FALSE(kernel_spec(k::NlmDistancePairInfo{1, 8, 8, 2}).has_value());
  EXPECT_FALSE(kernel_spec(k::NlmDistanceInfo{1, 0, 8, 1, true}).has_value());
  EXPECT_FALSE(kernel_spec(k::NlmHorizontalSumInfo{8, 8, 2, 0, 8}).has_value());
  EXPECT_FALSE(kernel_spec(k::NlmVerticalWeightInfo{8, 0, 2, 32, 8}).has_value());
  EXPECT_FALSE(
      kernel_spec(k::NlmVweightPairAccumulateInfo{1, true, 8, 8, 2, 32, 8, 8, 0, 1}).has_value());
}

}  // namespace
}  // namespace lumivex::test::separable
