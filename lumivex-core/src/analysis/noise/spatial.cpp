/*
 * Turns summed residuals into noise levels, for a block or a whole frame, on the same scale so the
 * two compare directly. The percentile path rebuilds the block grid from the frame size, gathers
 * levels per lane, and sorts them before percentile_sorted interpolates.
 */
#include "analysis/noise/spatial.hpp"

#include <vector>

#include "analysis/noise/layout.hpp"
#include "analysis/noise/stats.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::analysis::noise {

float block_level(float residual_sum, uint32_t count) {
  return (residual_sum * kSqrtHalfPi) / (static_cast<float>(count) * 6.0f);
}

Result<std::array<float, 3>> sigma_block_p25_from_partials(std::span<const float> partials,
                                                           uint32_t channels, uint32_t width,
                                                           uint32_t height) {
  const SpatialGrid grid{.width = width, .height = height};
  if (partials.size() < grid.region_floats()) {
    return std::unexpected(
        broken_invariant("noise partials hold one record of 4 floats per 32x8 block"));
  }
  const uint32_t lanes = channels < 3 ? channels : 3;
  std::array<std::vector<float>, 3> levels;
  for (uint32_t by = 0; by < grid.blocks_y(); ++by) {
    for (uint32_t bx = 0; bx < grid.blocks_x(); ++bx) {
      const uint32_t count = grid.interior_count(bx, by);
      // Dividing by a zero count could yield a NaN, and the sort would then reject the whole
      // channel.
      if (count == 0) continue;
      const uint64_t record = (uint64_t{by} * grid.blocks_x() + bx) * SpatialGrid::kRecordFloats;
      for (uint32_t k = 0; k < lanes; ++k) {
        levels[k].push_back(block_level(partials[record + k], count));
      }
    }
  }
  std::array<float, 3> result{0.0f, 0.0f, 0.0f};
  for (uint32_t c = 0; c < lanes; ++c) {
    if (levels[c].empty()) continue;
    if (auto ok = sort_ascending(levels[c]); !ok) return std::unexpected(ok.error());
    result[c] = percentile_sorted(levels[c], 0.25f);
  }
  return result;
}

float frame_level(float residual_total, uint32_t width, uint32_t height) {
  // The subtraction is unsigned and comes before the conversion, so both sides must be at least 3:
  // a side of 2 leaves a zero divisor, a smaller one wraps. A 10 x 6 frame gives 4 x 8 x 6 = 192.
  const float interior = static_cast<float>(height - 2) * static_cast<float>(width - 2) * 6.0f;
  return residual_total * kSqrtHalfPi / interior;
}

}  // namespace lumivex::core::analysis::noise
