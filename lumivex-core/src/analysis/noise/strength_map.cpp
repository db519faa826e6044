#include "analysis/noise/strength_map.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/noise/constants.hpp"
#include "analysis/noise/layout.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::analysis::noise {
namespace {

// Sums of gx^2, gy^2 and gx gy of a cell (words 6 to 8 of its group).
using Gradient = std::array<float, 3>;

// The noise a flat cell of this level may show: the curve read at the level,
// times the median noise, times 2.5.
float expected_sigma(const NoiseCurve& curve, float level) {
  float p = 16.0f * level - 0.5f;
  if (p < 0.0f) p = 0.0f;
  if (p > 15.0f) p = 15.0f;
  uint32_t i = std::isnan(p) ? 0 : static_cast<uint32_t>(p);
  if (i > 14) i = 14;
  const float f = p - static_cast<float>(i);
  const float at = (curve.bins[i + 1] - curve.bins[i]) * f + curve.bins[i];
  return at * curve.median_sigma * 2.5f;
}

// The class of a cell with K in-frame pixels from its group words w0 .. w5.
// The statistics compare each block with its match, so a cell whose mean
// difference is not noise (four standard errors of its own) moved apart from
// its block; an absolute limit would also keep out most flat cells of a
// picture with strong noise.
bool is_flat(const float* w, float k, float level, const NoiseCurve& curve) {
  if (!(w[4] >= kDarkLimit)) return false;
  const float expected = expected_sigma(curve, level);
  const float mean = w[0] / k;
  const float e2 = w[1] / k;
  float var = e2 - mean * mean;
  if (!(var > 0.0f)) var = 0.0f;
  const float sigma = std::sqrt(var) / kSqrt2;
  return w[5] <= kBrightLimit && sigma < expected && (mean * mean) * k <= kMovedErrors * var &&
         sigma > kSigmaFloor && (sigma * 0.55f) * sigma > w[3];
}

// Coherence of the summed gradient tensor: 0 for gradients in every
// direction, 1 for gradients along one.
float coherence(const Gradient& s) {
  const float trace = s[0] + s[1];
  if (trace <= 0.0f) return 0.0f;
  const float diff = s[0] - s[1];
  return std::sqrt((s[2] * 4.0f) * s[2] + diff * diff) / trace;
}

}  // namespace

Result<QuarterMap> classify_quarters(std::span<const float> stats, uint32_t stored_ch,
                                     uint32_t width, uint32_t height, const NoiseCurve& curve,
                                     std::optional<float> flat_texture_cut) {
  const TemporalGrid grid{.width = width, .height = height, .stored_ch = stored_ch};
  if (stats.size() < grid.region_words()) {
    return std::unexpected(
        broken_invariant("the temporal statistics hold one record per 16x16 block of the frame"));
  }
  QuarterMap map;
  map.cols = size_t{2} * grid.blocks_x();
  map.rows = size_t{2} * grid.blocks_y();
  map.cells.assign(map.cols * map.rows, QuarterCell{});
  std::vector<Gradient> gradients(map.cells.size(), Gradient{0.0f, 0.0f, 0.0f});

  const uint64_t r = grid.record_len();
  for (uint32_t by = 0; by < grid.blocks_y(); ++by) {
    for (uint32_t bx = 0; bx < grid.blocks_x(); ++bx) {
      const float* rec = stats.data() + (uint64_t{by} * grid.blocks_x() + bx) * r;
      const uint32_t bw = grid.block_width(bx);
      const uint32_t bh = grid.block_height(by);
      for (uint32_t q = 0; q < 4; ++q) {
        const uint32_t count = quadrant_width(bw, q) * quadrant_height(bh, q);
        if (count == 0) continue;
        const float* w = rec + grid.group_start(q);
        const float k = static_cast<float>(count);
        const float level = w[2] / k;
        const size_t cell = (size_t{2} * by + q / 2) * map.cols + (size_t{2} * bx + q % 2);
        map.cells[cell].cell_class =
            is_flat(w, k, level, curve) ? QuarterCell::kFlat : QuarterCell::kMeasured;
        map.cells[cell].level = level;
        gradients[cell] = {w[6], w[7], w[8]};
      }
    }
  }

  if (!flat_texture_cut || !(*flat_texture_cut < 1.0f)) return map;
  const float cut = *flat_texture_cut;
  std::vector<size_t> demoted;
  for (size_t cy = 0; cy < map.rows; ++cy) {
    for (size_t cx = 0; cx < map.cols; ++cx) {
      if (map.cells[cy * map.cols + cx].cell_class != QuarterCell::kFlat) continue;
      Gradient sum{0.0f, 0.0f, 0.0f};
      for (size_t y = cy > 0 ? cy - 1 : 0; y <= std::min(cy + 1, map.rows - 1); ++y) {
        for (size_t x = cx > 0 ? cx - 1 : 0; x <= std::min(cx + 1, map.cols - 1); ++x) {
          const size_t n = y * map.cols + x;
          if (map.cells[n].cell_class == QuarterCell::kNoData) continue;
          for (size_t i = 0; i < 3; ++i) sum[i] += gradients[n][i];
        }
      }
      if (coherence(sum) >= cut) demoted.push_back(cy * map.cols + cx);
    }
  }
  for (size_t cell : demoted) map.cells[cell].cell_class = QuarterCell::kMeasured;
  return map;
}

}  // namespace lumivex::core::analysis::noise
