#include "analysis/noise/layout.hpp"

#include <algorithm>

namespace lumivex::core::nlmeans::noise {

uint32_t SpatialGrid::interior_count(uint32_t bx, uint32_t by) const {
  // 64-bit ends: a block index near 2^32 / 32 must not wrap its columns.
  const uint64_t x0 = std::max<uint64_t>(uint64_t{kBlockX} * bx, 1);
  const uint64_t x1 =
      std::min<uint64_t>(uint64_t{kBlockX} * bx + kBlockX, saturating_sub(width, 1));
  const uint64_t y0 = std::max<uint64_t>(uint64_t{kBlockY} * by, 1);
  const uint64_t y1 =
      std::min<uint64_t>(uint64_t{kBlockY} * by + kBlockY, saturating_sub(height, 1));
  if (x1 <= x0 || y1 <= y0) return 0;
  return static_cast<uint32_t>((x1 - x0) * (y1 - y0));
}

namespace {

// [first, end) of the positions of a block, from `start` and `extent`, whose
// shifted position lies in [0, size); 64-bit, so no shift or size wraps.
std::pair<int64_t, int64_t> matched_range(uint32_t start, uint32_t extent, int32_t shift,
                                          uint32_t size) {
  const int64_t first = std::max<int64_t>(start, -int64_t{shift});
  const int64_t end = std::min<int64_t>(int64_t{start} + extent, int64_t{size} - shift);
  return {first, std::max(first, end)};
}

}  // namespace

MatchedGrid::Counts MatchedGrid::counts(uint32_t bx, uint32_t by, int32_t sx, int32_t sy) const {
  const uint32_t x0 = TemporalGrid::kBlock * bx, y0 = TemporalGrid::kBlock * by;
  const auto [xa, xb] = matched_range(x0, blocks.block_width(bx), sx, blocks.width);
  const auto [ya, yb] = matched_range(y0, blocks.block_height(by), sy, blocks.height);
  const auto columns = static_cast<uint32_t>(xb - xa);
  const auto rows = static_cast<uint32_t>(yb - ya);
  // Rows at an odd distance from y0 in [ya, yb).
  const auto odd_before = [y0](int64_t y) { return static_cast<uint32_t>((y - y0) / 2); };
  const uint32_t odd_rows = odd_before(yb) - odd_before(ya);
  return Counts{columns * rows, columns * odd_rows, saturating_sub(columns, 1) * odd_rows};
}

}  // namespace lumivex::core::nlmeans::noise
