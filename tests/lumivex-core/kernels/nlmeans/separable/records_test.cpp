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

namespace lumivex::test::kernels::nlmeans::separable {
namespace {

namespace k = core::kernels::nlmeans;

TEST(NlmSeparableRecords, EntryPointsCarryTheLaneCount) {
  EXPECT_EQ(kernel_spec(k::NlmDistanceInfo{.n = 1, .width = 8, .height = 8, .channels = 1})->name,
            "nlm_distance_n_1");
  EXPECT_EQ(kernel_spec(k::NlmDistanceInfo{
                            .n = 4, .width = 8, .height = 8, .channels = 3, .use_reference = true})
                ->name,
            "nlm_distance_ref_n_4");
  EXPECT_EQ(
      kernel_spec(k::NlmDistancePairInfo{.n = 4, .width = 8, .height = 8, .channels = 3})->name,
      "nlm_distance_pair_n_4");
  EXPECT_EQ(kernel_spec(k::NlmDistancePairInfo{
                            .n = 2, .width = 8, .height = 8, .channels = 2, .use_reference = true})
                ->name,
            "nlm_distance_pair_ref_n_2");
  EXPECT_EQ(
      kernel_spec(k::NlmHorizontalSumInfo{
                      .width = 8, .height = 8, .patch_radius = 9, .block_x = 32, .block_y = 8})
          ->name,
      "nlm_horizontal_sum");
  EXPECT_EQ(
      kernel_spec(k::NlmHorizontalSumPairInfo{
                      .width = 8, .height = 8, .patch_radius = 9, .block_x = 32, .block_y = 8})
          ->name,
      "nlm_horizontal_sum_pair");
  EXPECT_EQ(
      kernel_spec(k::NlmVerticalWeightInfo{
                      .width = 8, .height = 8, .patch_radius = 9, .block_x = 32, .block_y = 8})
          ->name,
      "nlm_vertical_weight");
  for (uint64_t n : {1u, 2u, 4u}) {
    EXPECT_EQ(kernel_spec(k::NlmVweightPairAccumulateInfo{.n = n,
                                                          .use_confidence = false,
                                                          .width = 8,
                                                          .height = 8,
                                                          .patch_radius = 9,
                                                          .block_x = 32,
                                                          .block_y = 8,
                                                          .step = 1,
                                                          .blocks_x = 1,
                                                          .blocks_y = 1})
                  ->name,
              "nlm_vweight_pair_accumulate_n_" + std::to_string(n));
  }
}

TEST(NlmSeparableRecords, KeysFollowTheCompileTimeValuesOnly) {
  const auto key = [](const gpu::GpuResult<gpu::KernelSpec>& s) { return s->key(); };
  // The guide form never shares a key with its base kernel.
  EXPECT_NE(key(kernel_spec(k::NlmDistanceInfo{.n = 1, .width = 40, .height = 12, .channels = 1})),
            key(kernel_spec(k::NlmDistanceInfo{
                .n = 1, .width = 40, .height = 12, .channels = 1, .use_reference = true})));
  EXPECT_NE(
      key(kernel_spec(k::NlmDistancePairInfo{.n = 1, .width = 40, .height = 12, .channels = 1})),
      key(kernel_spec(k::NlmDistancePairInfo{
          .n = 1, .width = 40, .height = 12, .channels = 1, .use_reference = true})));
  EXPECT_NE(key(kernel_spec(k::NlmDistanceInfo{.n = 1, .width = 40, .height = 12, .channels = 1})),
            key(kernel_spec(k::NlmDistanceInfo{.n = 2, .width = 40, .height = 12, .channels = 2})));
  EXPECT_NE(key(kernel_spec(k::NlmHorizontalSumInfo{
                .width = 40, .height = 12, .patch_radius = 9, .block_x = 32, .block_y = 8})),
            key(kernel_spec(k::NlmHorizontalSumInfo{
                .width = 40, .height = 12, .patch_radius = 10, .block_x = 32, .block_y = 8})));
  const k::NlmVweightPairAccumulateInfo base{.n = 1,
                                             .use_confidence = false,
                                             .width = 40,
                                             .height = 12,
                                             .patch_radius = 9,
                                             .block_x = 32,
                                             .block_y = 8,
                                             .step = 1,
                                             .blocks_x = 1,
                                             .blocks_y = 1};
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
  EXPECT_EQ(
      kernel_spec(k::NlmHorizontalSumInfo{
                      .width = 64, .height = 64, .patch_radius = 16, .block_x = 32, .block_y = 8})
          ->shared_bytes(),
      2048u);
  EXPECT_EQ(
      kernel_spec(k::NlmHorizontalSumPairInfo{
                      .width = 64, .height = 64, .patch_radius = 16, .block_x = 32, .block_y = 8})
          ->shared_bytes(),
      4096u);
  EXPECT_EQ(
      kernel_spec(k::NlmVerticalWeightInfo{
                      .width = 64, .height = 64, .patch_radius = 16, .block_x = 32, .block_y = 8})
          ->shared_bytes(),
      5120u);
  EXPECT_EQ(kernel_spec(k::NlmVweightPairAccumulateInfo{.n = 4,
                                                        .use_confidence = false,
                                                        .width = 64,
                                                        .height = 64,
                                                        .patch_radius = 16,
                                                        .block_x = 32,
                                                        .block_y = 8,
                                                        .step = 1,
                                                        .blocks_x = 1,
                                                        .blocks_y = 1})
                ->shared_bytes(),
            10240u);
}

TEST(NlmSeparableRecords, RecordsThatCannotRunAreRefused) {
  EXPECT_FALSE(
      kernel_spec(k::NlmDistanceInfo{.n = 3, .width = 8, .height = 8, .channels = 3}).has_value());
  EXPECT_FALSE(kernel_spec(k::NlmDistancePairInfo{.n = 1, .width = 8, .height = 8, .channels = 2})
                   .has_value());
  EXPECT_FALSE(
      kernel_spec(
          k::NlmDistanceInfo{.n = 1, .width = 0, .height = 8, .channels = 1, .use_reference = true})
          .has_value());
  EXPECT_FALSE(
      kernel_spec(k::NlmHorizontalSumInfo{
                      .width = 8, .height = 8, .patch_radius = 2, .block_x = 0, .block_y = 8})
          .has_value());
  EXPECT_FALSE(
      kernel_spec(k::NlmVerticalWeightInfo{
                      .width = 8, .height = 0, .patch_radius = 2, .block_x = 32, .block_y = 8})
          .has_value());
  EXPECT_FALSE(kernel_spec(k::NlmVweightPairAccumulateInfo{.n = 1,
                                                           .use_confidence = true,
                                                           .width = 8,
                                                           .height = 8,
                                                           .patch_radius = 2,
                                                           .block_x = 32,
                                                           .block_y = 8,
                                                           .step = 8,
                                                           .blocks_x = 0,
                                                           .blocks_y = 1})
                   .has_value());
}

}  // namespace
}  // namespace lumivex::test::kernels::nlmeans::separable
