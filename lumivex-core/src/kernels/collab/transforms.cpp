/*
 * Builds the 8-point DCT table and derives two things from it: shader text holding the table as
 * float literals, and the noise variance of each frequency. Both read dct8_basis(), so they share
 * one set of coefficients. Table and text are built on first use and then kept.
 */
#include "kernels/collab/transforms.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace lumivex::core::kernels::collab {

namespace {

// r^e by square and multiply, so r^0 = 1 and r^1 = r exactly.
double integer_power(double r, unsigned e) {
  double result = 1.0;
  double base = r;
  while (true) {
    if (e % 2 == 1) result *= base;
    e /= 2;
    // Leaves before squaring a power nobody needs: e = 5 multiplies in r, then r^4, and stops.
    if (e == 0) break;
    base *= base;
  }
  return result;
}

std::string make_basis_source() {
  const std::array<double, 64>& b = dct8_basis();
  std::string s = "\n// The DCT-II basis, computed on the host in double precision.\n";
  s += "float dct8_basis_entry(uint i) {\n  float t[64];\n";
  for (size_t i = 0; i < b.size(); ++i) {
    // Nine significant digits name a binary32 value exactly.
    char line[64];
    // Rounding to float before printing avoids a second, different rounding when the literal is
    // parsed.
    std::snprintf(line, sizeof line, "  t[%zu] = %.9ef;\n", i,
                  static_cast<double>(static_cast<float>(b[i])));
    s += line;
  }
  s += "  return t[i];\n}\n";
  return s;
}

}  // namespace

const std::array<double, 64>& dct8_basis() {
  static const std::array<double, 64> basis = [] {
    const double pi = 3.14159265358979323846;
    std::array<double, 64> b{};
    for (int k = 0; k < 8; ++k) {
      // These factors give every row unit length: for k = 0, 8 x 1/8 = 1.
      const double c = k == 0 ? 1.0 / std::sqrt(8.0) : 0.5;
      for (int n = 0; n < 8; ++n) b[8 * k + n] = c * std::cos(((pi * (2 * n + 1)) * k) / 16.0);
    }
    return b;
  }();
  return basis;
}

std::array<float, 8> dct_noise_profile(float rho) {
  std::array<float, 8> out;
  out.fill(1.0f);
  if (rho <= 0.0f) return out;
  const double r = rho;
  const std::array<double, 64>& b = dct8_basis();
  for (int k = 0; k < 8; ++k) {
    double acc = 0.0;
    for (int n = 0; n < 8; ++n) {
      for (int m = 0; m < 8; ++m) {
        // Sums b[m] b[n] rho^|m - n| over all pairs; rho = 1 gives 8 for k = 0 and about 0
        // elsewhere.
        acc += integer_power(r, static_cast<unsigned>(std::abs(m - n))) *
               (b[8 * k + m] * b[8 * k + n]);
      }
    }
    out[k] = static_cast<float>(acc);
  }
  return out;
}

std::string_view dct8_basis_source() {
  // Static, because the returned view points into this string.
  static const std::string source = make_basis_source();
  return source;
}

}  // namespace lumivex::core::kernels::collab
