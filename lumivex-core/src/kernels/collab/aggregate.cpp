#include "kernels/collab/aggregate.hpp"

#include <algorithm>
#include <cmath>

namespace lumivex::core::kernels::collab {

namespace {

// I0(z) by its power series: terms t_k = (z/2)^k / k!, squared and summed in
// increasing k, the first 32 of them.
double bessel_i0(double z) {
  const double h = z * 0.5;
  double t = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 32; ++k) {
    t = (h / k) * t;
    sum += t * t;
  }
  return sum;
}

}  // namespace

std::array<float, 8> kaiser_window(float beta) {
  const double b = beta;
  const double d = bessel_i0(b);
  std::array<float, 8> taps{};
  for (int n = 0; n < 8; ++n) {
    const double r = static_cast<double>(n + n) / 7.0 - 1.0;
    const double z = std::sqrt(1.0 - r * r) * b;
    taps[n] = static_cast<float>(bessel_i0(z) / d);
  }
  return taps;
}

float weight_scale(const std::array<float, 8>& levels, float x) {
  constexpr float kFloor = 1e-12f;
  float m = 0.0f;
  for (float l : levels) {
    if (l > m) m = l;  // a NaN level compares false and is skipped
  }
  const float u = ((x * x) * m) * m;
  if (std::isfinite(u) && u > kFloor) return u;
  return kFloor;
}

std::string_view to_text(AccumLayout layout) {
  switch (layout) {
    case AccumLayout::Pair:
      return "pair";
    case AccumLayout::Packed:
      return "packed";
    case AccumLayout::Wide:
      return "wide";
  }
  return "pair";
}

uint32_t accum_values(uint32_t stored_ch, AccumLayout layout) {
  return layout == AccumLayout::Packed ? stored_ch - 1 : stored_ch;
}

uint32_t accum_entry_bytes(AccumLayout layout) { return layout == AccumLayout::Wide ? 8 : 4; }

uint32_t wsum_entry_bytes(AccumLayout layout) { return layout == AccumLayout::Pair ? 4 : 8; }

gpu::ElemType accum_elem(AccumLayout layout) {
  return layout == AccumLayout::Wide ? gpu::ElemType::Uint64 : gpu::ElemType::Int;
}

gpu::ElemType wsum_elem(AccumLayout layout) {
  return layout == AccumLayout::Pair ? gpu::ElemType::Int : gpu::ElemType::Uint64;
}

float accum_scale(uint32_t spatial_radius, uint32_t temporal_radius) {
  const uint32_t q = ((2 * spatial_radius + 7) >> 2) + 1;
  const double t = 4.0 * temporal_radius + 1.0;
  const double contributions = (((static_cast<double>(q) * q) * 8.0) * t) * 5.0;
  return static_cast<float>(std::exp2(std::floor(std::log2(1073741823.5 / contributions))));
}

uint32_t refs_in_span(uint32_t side, uint32_t span) {
  if (side < 8 || span == 0) return 0;
  const uint32_t last = side - 8;
  const uint32_t refs = last / 4 + 1 + (last % 4 != 0 ? 1 : 0);
  // On the 4-pixel grid, `span` positions hold (span - 1) / 4 + 1 corners at
  // most; the corner moved onto the edge, less than 4 past the one before,
  // may be one more.
  const uint32_t on_grid = (span - 1) / 4 + 1 + (last % 4 != 0 ? 1 : 0);
  return std::min(refs, on_grid);
}

uint64_t accum_pass_additions(uint32_t width, uint32_t height, uint32_t spatial_radius,
                              uint32_t refine, uint32_t reach, uint32_t members) {
  const uint64_t span = 2 * (uint64_t{spatial_radius} + refine + reach) + 8;
  const auto clipped = static_cast<uint32_t>(std::min<uint64_t>(span, uint64_t{1} << 31));
  return uint64_t{refs_in_span(width, clipped)} * refs_in_span(height, clipped) * members;
}

uint64_t accum_slot_additions(uint32_t width, uint32_t height, uint32_t spatial_radius,
                              uint32_t refine, std::span<const uint32_t> reach, uint32_t members) {
  const size_t radius = reach.size() / 2;
  uint64_t sum = accum_pass_additions(width, height, spatial_radius, 0, 0, 8);
  for (size_t d = 1; d <= 2 * radius; ++d) {
    // A centre d frames away on either side.
    sum += 2 * accum_pass_additions(width, height, spatial_radius, refine, reach[d - 1], members);
  }
  return sum;
}

bool accum_fits_32_bits(uint64_t additions, float scale) {
  // In double: additions stay far below 2^53, and 5 S is a power of two
  // times 5.
  const double most = static_cast<double>(additions) * 5.0 * static_cast<double>(scale);
  return most <= 2147483647.0;
}

}  // namespace lumivex::core::kernels::collab
