// The strength-map factor of a reference patch, as a dialect include:
// strength_map_scale, the mean of the 8x8-pixel cells that the 8x8 patch at
// (x, y) overlaps, taken as a fixed 2x2 average over the floor and ceiling
// cell of each coordinate (a cell counts twice or four times when a
// coordinate is a multiple of 8). It applies no clamp.
//
// Needs: a float buffer `strength_map` of MAP_COLS x MAP_ROWS cells, row by
// row, and the uint constants MAP_COLS and MAP_ROWS. For corners inside the
// frame no read leaves the map. Depends on: nothing else. Thread safety:
// constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::collab::fused {

inline constexpr std::string_view kStrengthMapSource = R"(
float strength_map_scale(uint x, uint y) {
  uint cx0 = x / 8u;
  uint cx1 = min(((x + 8u) - 1u) / 8u, MAP_COLS - 1u);
  uint cy0 = y / 8u;
  uint cy1 = min(((y + 8u) - 1u) / 8u, MAP_ROWS - 1u);
  float a = strength_map[cy0 * MAP_COLS + cx0];
  float b = strength_map[cy0 * MAP_COLS + cx1];
  float c = strength_map[cy1 * MAP_COLS + cx0];
  float d = strength_map[cy1 * MAP_COLS + cx1];
  return (((a + b) + c) + d) * 0.25f;
}
)";

}  // namespace lumivex::core::kernels::collab::fused
