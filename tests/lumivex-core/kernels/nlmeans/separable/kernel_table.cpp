/*
 * Builds a list of labelled kernel specs by turning Info records into specs with kernel_spec. One
 * loop varies the lane count for the distance and pair-accumulate kernels; a second varies the
 * patch radius for the sum and weight kernels, whose records hold no lane count. The list is built
 * afresh on each call and returned by value.
 */
#include "lumivex-core/kernels/nlmeans/separable/kernel_table.hpp"

#include "kernels/nlmeans/nlm_distance.hpp"
#include "kernels/nlmeans/nlm_distance_pair.hpp"
#include "kernels/nlmeans/nlm_distance_pair_ref.hpp"
#include "kernels/nlmeans/nlm_distance_ref.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum_pair.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"
#include "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp"

namespace lumivex::test::separable {

namespace k = core::kernels::nlmeans;

std::vector<TableKernel> kernel_table() {
  // An 8K frame, the largest patch radius a stream accepts, and a motion grid
  // of 8-pixel blocks over it.
  constexpr uint32_t kW = 7680, kH = 4320, kP = 16;
  std::vector<TableKernel> t;
  for (uint64_t n : {1u, 2u, 4u}) {
    // Four lanes carry three channels, so one lane is spare; with one or two lanes the channel
    // count equals the lane count.
    const uint32_t c = n == 4 ? 3 : static_cast<uint32_t>(n);
    const std::string lanes = std::to_string(n) + " lanes";
    t.push_back({"nlm_distance 8K, " + lanes, kernel_spec(k::NlmDistanceInfo{n, kW, kH, c})});
    t.push_back({"nlm_distance 1x1, " + lanes, kernel_spec(k::NlmDistanceInfo{n, 1, 1, c})});
    t.push_back(
        {"nlm_distance_ref 8K, " + lanes, kernel_spec(k::NlmDistanceRefInfo{n, kW, kH, c})});
    t.push_back(
        {"nlm_distance_pair 8K, " + lanes, kernel_spec(k::NlmDistancePairInfo{n, kW, kH, c})});
    t.push_back({"nlm_distance_pair_ref 8K, " + lanes,
                 kernel_spec(k::NlmDistancePairRefInfo{n, kW, kH, c})});
    // The last two values are the block grid: 7680 / 8 = 960 columns and 4320 / 8 = 540 rows.
    t.push_back({"nlm_vweight_pair_accumulate P 16 with confidence, " + lanes,
                 kernel_spec(k::NlmVweightPairAccumulateInfo{n, true, kW, kH, kP, 32, 8, 8, kW / 8,
                                                             kH / 8})});
    // The smallest record: a 1x1 frame, radius 0 and no confidence. Only this entry sets the third
    // field, the shared confidence alias.
    t.push_back({"nlm_vweight_pair_accumulate P 0 shared placeholder, " + lanes,
                 kernel_spec(k::NlmVweightPairAccumulateInfo{n, false, 1, 1, 0, 32, 8, 1, 1, 1}),
                 k::kSharedConfidenceAlias});
  }
  // Radius 0 makes the window a single element; radius 16 makes it 2 * 16 + 1 = 33.
  for (uint32_t p : {0u, kP}) {
    const std::string radius = "P " + std::to_string(p);
    t.push_back(
        {"nlm_horizontal_sum " + radius, kernel_spec(k::NlmHorizontalSumInfo{kW, kH, p, 32, 8})});
    t.push_back({"nlm_horizontal_sum_pair " + radius,
                 kernel_spec(k::NlmHorizontalSumPairInfo{kW, kH, p, 32, 8})});
    t.push_back(
        {"nlm_vertical_weight " + radius, kernel_spec(k::NlmVerticalWeightInfo{kW, kH, p, 32, 8})});
  }
  return t;
}

}  // namespace lumivex::test::separable
