/*
 * Tabulates a noise offset for each displacement of a square search window, starting from the flat
 * value and then overwriting the centre and, for positive rho, every other entry.
 */
#include "streams/nlmeans/offset_lut.hpp"

#include <cmath>

namespace lumivex::core::streams::nlmeans {

std::vector<float> build_spatial_offset_lut(uint32_t search_radius, float rho, float offset) {
  const int32_t s = static_cast<int32_t>(search_radius);
  const uint32_t w = 2 * search_radius + 1;
  std::vector<float> lut(static_cast<size_t>(w) * w, offset);
  const float ln_rho = rho > 0.0f ? std::log(rho) : 0.0f;
  for (int32_t dy = -s; dy <= s; ++dy) {
    for (int32_t dx = -s; dx <= s; ++dx) {
      float& entry = lut[static_cast<size_t>(w) * (s + dy) + (s + dx)];
      if (dx == 0 && dy == 0) {
        entry = 0.0f;
      } else if (rho > 0.0f) {
        const float dist = std::sqrt(static_cast<float>(dx * dx + dy * dy));
        // Computes rho^dist from the one logarithm: rho 0.5, offset 2 and distance 1 give 2 * (1 -
        // 0.5) = 1.
        entry = offset * (1.0f - std::exp(dist * ln_rho));
      }
    }
  }
  return lut;
}

}  // namespace lumivex::core::streams::nlmeans
