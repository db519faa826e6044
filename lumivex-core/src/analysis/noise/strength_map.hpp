// Classes of the 8x8 cells of a frame for the NL4D strength map: flat cells
// whose level range, stillness at their block's match, noise (judged against
// the noise curve) and texture pass every test; measured cells that fail
// one, every cell partly outside the frame (or whose match is) among them;
// and cells wholly outside the frame. An optional second pass demotes flat
// cells whose 3x3 neighbourhood has gradients mostly along one direction
// (edges a flat test cannot see).
//
// Owns: QuarterCell, QuarterMap, classify_quarters. Depends on:
// noise/curve.hpp, noise/layout.hpp, noise/constants.hpp. Thread safety:
// values and a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/noise/curve.hpp"

namespace lumivex::core::analysis::noise {

struct QuarterCell {
  enum : uint8_t { kMeasured = 0, kFlat = 1, kNoData = 2 };
  uint8_t cell_class = kNoData;
  // Mean of the newer frame's lane 0 over the cell's in-frame pixels; 0.0 and
  // never read for kNoData.
  float level = 0.0f;

  friend bool operator==(const QuarterCell&, const QuarterCell&) = default;
};

struct QuarterMap {
  std::vector<QuarterCell> cells;  // cols x rows, row-major; cell (cx, cy) at cy x cols + cx
  size_t cols = 0;                 // 2 x ceil(width / 16)
  size_t rows = 0;                 // 2 x ceil(height / 16)

  friend bool operator==(const QuarterMap&, const QuarterMap&) = default;
};

// Cell (cx, cy) is quadrant 2 (cy mod 2) + (cx mod 2) of block (cx / 2, cy / 2)
// of `stats` (records of 2 x stored_ch + 37 floats, every block of the frame,
// each measured against its block's match). With `flat_texture_cut` below
// 1.0, flat cells whose neighbourhood coherence reaches the cut become
// measured cells.
Result<QuarterMap> classify_quarters(std::span<const float> stats, uint32_t stored_ch,
                                     uint32_t width, uint32_t height, const NoiseCurve& curve,
                                     std::optional<float> flat_texture_cut);

}  // namespace lumivex::core::analysis::noise
