/*
 * Plain scalar versions of device functions, written from their definitions for comparison with
 * what a kernel leaves. The transforms work in double, while the conversions and the normalisation
 * stay in float.
 */
#include "lumivex-core/kernels/collab/reference.hpp"

#include <algorithm>
#include <cmath>

#include "kernels/collab/transforms.hpp"

namespace lumivex::test::kernels::collab {

void insert_candidate(BestEight& list, float dist, uint32_t pos) {
  if (!(dist < list[7].dist)) return;
  // The list must be sorted by rising distance. Entry 7 is above dist here, so the scan ends by j
  // = 7, and the shift drops the old entry 7.
  size_t j = 0;
  while (list[j].dist <= dist) ++j;
  for (size_t k = 7; k > j; --k) list[k] = list[k - 1];
  list[j] = ListEntry{dist, pos};
}

std::array<double, 8> dct8(const std::array<double, 8>& x) {
  const auto& b = core::kernels::collab::dct8_basis();
  std::array<double, 8> y{};
  for (int k = 0; k < 8; ++k) {
    for (int n = 0; n < 8; ++n) y[k] += b[8 * k + n] * x[n];
  }
  return y;
}

std::vector<double> dct2_as_lanes(const std::vector<float>& block) {
  const auto& b = core::kernels::collab::dct8_basis();
  std::vector<double> out(64, 0.0);
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      double acc = 0.0;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) acc += b[8 * v + r] * b[8 * u + c] * block[8 * r + c];
      }
      // Lane u holds horizontal frequency u, the order left by two row passes with one transpose
      // between them.
      out[8 * u + v] = acc;
    }
  }
  return out;
}

int32_t to_fixed(float v, float scale) {
  return static_cast<int32_t>(std::nearbyint(std::clamp(v, -5.0f, 5.0f) * scale));
}

int32_t to_fixed_weight(float w, float scale) {
  // The extra factor 5 is undone in normalise: at scale 1000, value 0.5 and weight 1 give 500 and
  // 5000, and 500 * 5 / 5000 = 0.5.
  return static_cast<int32_t>(std::nearbyint((std::clamp(w, 0.0f, 1.0f) * scale) * 5.0f));
}

std::vector<float> normalise(const std::vector<int32_t>& accum, const std::vector<int32_t>& wsum,
                             const std::vector<float>& ring, uint32_t frame_offset, uint32_t pixels,
                             uint32_t lanes, uint32_t channels, uint32_t stored_ch) {
  std::vector<float> out(size_t{pixels} * lanes, 0.0f);
  for (uint32_t p = 0; p < pixels; ++p) {
    const uint32_t q = frame_offset + p;
    const int32_t w = wsum[q];
    for (uint32_t c = 0; c < channels; ++c) {
      const float a = static_cast<float>(accum[size_t{q} * stored_ch + c]);
      // A pixel with no weight takes the ring's value, which also avoids a division by zero. Lanes
      // from channels upward stay 0.
      out[size_t{p} * lanes + c] =
          w != 0 ? (a * 5.0f) / static_cast<float>(w) : ring[size_t{q} * lanes + c];
    }
  }
  return out;
}

}  // namespace lumivex::test::kernels::collab
