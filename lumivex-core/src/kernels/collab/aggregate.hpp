// Aggregation of the collaborative filter: the Kaiser-windowed fixed-point
// scatter of filtered patches (dialect include: to_fixed, to_fixed_weight,
// scatter_patch) and the host tables that feed it (kaiser_window,
// weight_scale, accum_scale).
//
// Accumulators, one plane of width x height pixels per ring slot, pixels row
// by row: `accum` holds STORED_CH int values per pixel, `wsum` one int weight
// per pixel. An accum entry sums clamp(v w, -5, 5) S rounded, a wsum entry
// clamp(w, 0, 1) S 5 rounded (S the fixed-point scale, ties to even on both
// back ends), so 5 accum / wsum is the weighted mean of the values whenever
// every w lies in [0, 1] and every |v w| in [0, 5]. The integer additions
// make a pass's sums independent of the order in which they land.
//
// Needs (scatter_patch): int buffers `accum` and `wsum` (atomically added
// to), a float buffer `kaiser` of 8 taps, and the uint constants WIDTH,
// STORED_CH and PIXELS (width x height). Depends on: nothing else. Thread
// safety: constants and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lumivex::core::kernels::collab {

// The 8 taps I0(beta sqrt(1 - r^2)) / I0(beta), r = 2n/7 - 1, in double
// (I0 by its power series cut after 32 terms), each rounded to float.
std::array<float, 8> kaiser_window(float beta);

// The per-pass weight scale (x m)^2 in float, m the largest of 0 and the
// profile's levels (NaN levels skipped); 1e-12 when that is not finite or
// not above 1e-12.
float weight_scale(const std::array<float, 8>& levels, float x);

// The largest power of two S with Q x Q x 8 x T x 5 x S <= 1073741823.5,
// Q = ((2 spatial_radius + 7) >> 2) + 1 and T = 4 temporal_radius + 1: the
// most patch contributions that can reach one pixel, each at most 5 S.
float accum_scale(uint32_t spatial_radius, uint32_t temporal_radius);

inline constexpr std::string_view kAggregateSource = R"(
// clamp(v, -5, 5) x s to the nearest int, ties to even.
int to_fixed(float v, float s) {
  return int(roundEven(clamp(v, -5.0f, 5.0f) * s));
}

// clamp(w, 0, 1) x s x 5 to the nearest int, ties to even.
int to_fixed_weight(float w, float s) {
  return int(roundEven((clamp(w, 0.0f, 1.0f) * s) * 5.0f));
}

// Adds value x weight, windowed by kaiser[row] x kaiser[column], to channel
// `channel` of pixel (x + column, y + row) of slot `slot`, element = 8 row +
// column; when add_weight, adds the windowed weight to the pixel's wsum. The
// caller keeps the patch inside the frame and the slot inside the ring.
void scatter_patch(float value, float weight, uint x, uint y, uint element, bool add_weight,
                   uint channel, uint slot, float scale) {
  uint row = element / 8u;
  uint column = element % 8u;
  uint p = (y + row) * WIDTH + x + column;
  uint q = slot * PIXELS + p;
  float w = weight * (kaiser[row] * kaiser[column]);
  ATOMIC_ADD(accum, q * STORED_CH + channel, to_fixed(w * value, scale));
  if (add_weight) {
    ATOMIC_ADD(wsum, q, to_fixed_weight(w, scale));
  }
}
)";

}  // namespace lumivex::core::kernels::collab
