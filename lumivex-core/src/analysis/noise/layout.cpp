/*
 * Counts a block's pixels inside the frame's one-pixel border by clipping its column and row
 * ranges.
 */
#include "analysis/noise/layout.hpp"

#include <algorithm>

namespace lumivex::core::analysis::noise {

uint32_t SpatialGrid::interior_count(uint32_t bx, uint32_t by) const {
  // 64-bit ends: a block index near 2^32 / 32 must not wrap its columns.
  const uint64_t x0 = std::max<uint64_t>(uint64_t{kBlockX} * bx, 1);
  const uint64_t x1 =
      std::min<uint64_t>(uint64_t{kBlockX} * bx + kBlockX, saturating_sub(width, 1));
  const uint64_t y0 = std::max<uint64_t>(uint64_t{kBlockY} * by, 1);
  const uint64_t y1 =
      std::min<uint64_t>(uint64_t{kBlockY} * by + kBlockY, saturating_sub(height, 1));
  // Must precede the unsigned subtractions, which would wrap: at width 32, block 1 has x0 = 32 but
  // x1 = 31.
  if (x1 <= x0 || y1 <= y0) return 0;
  return static_cast<uint32_t>((x1 - x0) * (y1 - y0));
}

}  // namespace lumivex::core::analysis::noise
