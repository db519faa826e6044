// Host side of the separable NL-means kernels: entry-point names and the
// shared memory of the tiled kernels. Keys, texts, refusals and the compile
// checks are the kernel registry's (tests/lumivex-core/kernels).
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

// The expected names are literals, so renaming an entry point has to be matched here. Setting
// use_reference puts "_ref" before the lane suffix: a distance record with n = 4 gives
// nlm_distance_ref_n_4 instead of nlm_distance_n_4.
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
  // The horizontal sums and the vertical weight work on planes of one float per pixel, and their
  // records have no n, so their names end without a lane suffix.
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
  // The suffix follows n itself, not the channel count, which this record does not hold. Here n =
  // 4 must end in _n_4.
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

// The expected sizes match one tile plus its patch border in 4-byte floats. The border widens the
// tile by 2 * 16 = 32 elements along the summed axis only, so a change of block shape, radius or
// floats per element changes these numbers.
TEST(NlmSeparableRecords, TiledKernelsNeedSmallTilesUpToPatchRadius16) {
  // A 32 x 8 tile grows to 64 columns: 64 * 8 * 4 = 2048 bytes.
  EXPECT_EQ(
      kernel_spec(k::NlmHorizontalSumInfo{
                      .width = 64, .height = 64, .patch_radius = 16, .block_x = 32, .block_y = 8})
          ->shared_bytes(),
      2048u);
  // The pair variant takes twice the single one, room for a forward and a backward value per
  // position: 64 * 8 * 2 * 4 = 4096 bytes.
  EXPECT_EQ(
      kernel_spec(k::NlmHorizontalSumPairInfo{
                      .width = 64, .height = 64, .patch_radius = 16, .block_x = 32, .block_y = 8})
          ->shared_bytes(),
      4096u);
  // The vertical pass widens the rows instead: 32 * (8 + 32) * 4 = 5120 bytes. The tile is wider
  // than it is high, so the same radius costs more here than in the horizontal pass.
  EXPECT_EQ(
      kernel_spec(k::NlmVerticalWeightInfo{
                      .width = 64, .height = 64, .patch_radius = 16, .block_x = 32, .block_y = 8})
          ->shared_bytes(),
      5120u);
  // Two values per position over the vertical tile give 2 * 5120 = 10240 bytes. The figure is the
  // same arithmetic without n, although the record asks for four lanes.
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

}  // namespace
}  // namespace lumivex::test::kernels::nlmeans::separable
