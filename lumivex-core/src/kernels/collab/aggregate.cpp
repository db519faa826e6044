#include "kernels/collab/aggregate.hpp"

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

uint32_t accum_values(uint32_t stored_ch, bool packed) {
  return packed ? stored_ch - 1 : stored_ch;
}

float accum_scale(uint32_t spatial_radius, uint32_t temporal_radius) {
  const uint32_t q = ((2 * spatial_radius + 7) >> 2) + 1;
  const double t = 4.0 * temporal_radius + 1.0;
  const double contributions = (((static_cast<double>(q) * q) * 8.0) * t) * 5.0;
  return static_cast<float>(std::exp2(std::floor(std::log2(1073741823.5 / contributions))));
}

}  // namespace lumivex::core::kernels::collab
