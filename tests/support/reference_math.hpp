// Small pieces of arithmetic the NL-means CPU references share, written from
// the kernels' definitions: the channel scale of a distance, an edge clamp,
// the Welsch weight, and adding one pixel's window sums into the
// accumulators. The references stay independent of the device bodies.
//
// Owns: these helpers. Depends on: the standard library and
// accumulators.hpp only. Thread safety: pure functions, except that
// add_window_sums writes the caller's accumulators.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "support/accumulators.hpp"

namespace lumivex::test {

// 3 / channels, so a difference in every channel weighs the same whatever
// the channel count.
inline float channel_scale(uint32_t channels) {
  return channels == 1 ? 3.0f : channels == 2 ? 1.5f : 1.0f;
}

// v clamped into [0, size - 1].
inline int32_t clamp_to(int32_t v, uint32_t size) {
  return std::clamp<int32_t>(v, 0, static_cast<int32_t>(size) - 1);
}

// exp(-max(d - noise_offset, 0) x h2_inv_norm): exactly 1 at or below the
// offset.
inline float welsch(float d, float h2_inv_norm, float noise_offset) {
  const float m = std::max(d - noise_offset, 0.0f);
  return std::exp(-m * h2_inv_norm);
}

// Adds pixel p's window sums: `value` lane by lane into accum, `wsum` into
// weight_sum, and `wmax` into max_weight as a maximum.
inline void add_window_sums(Accumulators& acc, size_t p, std::span<const float> value, float wsum,
                            float wmax) {
  const size_t n = value.size();
  for (size_t c = 0; c < n; ++c) acc.accum[p * n + c] += value[c];
  acc.weight_sum[p] += wsum;
  acc.max_weight[p] = std::max(acc.max_weight[p], wmax);
}

}  // namespace lumivex::test
