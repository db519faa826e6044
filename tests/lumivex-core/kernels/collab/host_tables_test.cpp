// The host tables of the collaborative filter against their worked values:
// the DCT basis and noise profile, the Kaiser window, the per-pass weight
// scale and the fixed-point scale of the accumulators.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "kernels/collab/aggregate.hpp"
#include "kernels/collab/transforms.hpp"

namespace lumivex::test::kernels::collab {
namespace {

namespace ck = core::kernels::collab;

// Printing with %.3g and parsing back gives the float nearest to the three-digit decimal, so the
// result can be compared exactly with a literal such as 0.0885f.
float three_digits(float x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", x);
  return std::stof(text);
}

TEST(CollabHostTables, DctBasisIsOrthonormalWithItsWorkedEntries) {
  const auto& b = ck::dct8_basis();
  EXPECT_EQ(static_cast<float>(b[0]), 0.35355338f);
  EXPECT_EQ(static_cast<float>(b[7]), 0.35355338f);
  // Entry 8 starts the second row (k = 1, n = 0): 0.5 cos(pi / 16) = 0.4903926. Rows are
  // frequencies, columns are samples.
  EXPECT_NEAR(b[8], 0.4903926, 1e-7);
  for (int k = 0; k < 8; ++k) {
    for (int l = 0; l < 8; ++l) {
      double dot = 0.0;
      for (int n = 0; n < 8; ++n) dot += b[8 * k + n] * b[8 * l + n];
      EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-14) << k << ", " << l;
    }
  }
}

TEST(CollabHostTables, DctNoiseProfile) {
  // Zero and negative correlation must both give a profile of exactly 1, hence the exact
  // comparison.
  for (float rho : {0.0f, -0.3f}) {
    for (float v : ck::dct_noise_profile(rho)) EXPECT_EQ(v, 1.0f) << rho;
  }
  const std::array<float, 8> half = ck::dct_noise_profile(0.5f);
  const float want[8] = {2.501953f,  1.732265f,  1.201193f,  0.8070714f,
                         0.5800781f, 0.4521013f, 0.3808385f, 0.3445f};
  float sum = 0.0f;
  for (int k = 0; k < 8; ++k) {
    // Seven digits, but only four for the last worked value.
    const float tolerance = k == 7 ? 1e-4f : 1e-6f * want[k];
    EXPECT_NEAR(half[k], want[k], tolerance) << k;
    sum += half[k];
  }
  // An orthonormal transform keeps the total variance, so eight samples of unit noise still sum to
  // 8 whatever rho is.
  EXPECT_NEAR(sum, 8.0f, 1e-5f);
  // Fully correlated noise is constant over the block: all 8 units of variance land in coefficient
  // 0 and the rest vanish up to rounding.
  const std::array<float, 8> one = ck::dct_noise_profile(1.0f);
  EXPECT_NEAR(one[0], 8.0f, 1e-6f);
  for (int k = 1; k < 8; ++k) EXPECT_LT(std::fabs(one[k]), 1e-15f) << k;
}

TEST(CollabHostTables, KaiserWindow) {
  for (float t : ck::kaiser_window(0.0f)) EXPECT_EQ(t, 1.0f);
  const struct {
    float beta;
    float taps[4];
  } cases[] = {{4.0f, {0.0885f, 0.368f, 0.719f, 0.965f}},
               {8.0f, {0.00234f, 0.109f, 0.487f, 0.926f}}};
  for (const auto& c : cases) {
    const std::array<float, 8> w = ck::kaiser_window(c.beta);
    for (int n = 0; n < 4; ++n) {
      // The worked values carry three significant digits.
      EXPECT_EQ(three_digits(w[n]), c.taps[n]) << c.beta << " tap " << n;
      // Mirror symmetry carries the check of taps 0 to 3 over to taps 7 to 4.
      EXPECT_EQ(w[n], w[7 - n]) << c.beta << " tap " << n;
    }
  }
  // The end taps are 1 / I0(beta); I0(4) = 11.301921952...
  EXPECT_FLOAT_EQ(ck::kaiser_window(4.0f)[0], static_cast<float>(1.0 / 11.301921952136330));
}

TEST(CollabHostTables, WeightScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::array<float, 8> ones;
  ones.fill(1.0f);
  EXPECT_EQ(ck::weight_scale(ones, 0.04f), 0.04f * 0.04f);
  EXPECT_EQ(ck::weight_scale(ones, 0.0f), 1e-12f);
  EXPECT_EQ(ck::weight_scale(ones, nan), 1e-12f);
  std::array<float, 8> negative;
  negative.fill(-2.0f);
  // Squaring alone would hide the sign, as (0.5 x -2)^2 = 1, yet a profile with no positive entry
  // must give the floor.
  EXPECT_EQ(ck::weight_scale(negative, 0.5f), 1e-12f);
  std::array<float, 8> with_nan = ones;
  // The NaN sits in entry 0 because a running maximum seeded from there would never let go of it.
  with_nan[0] = nan;
  with_nan[3] = 2.0f;
  EXPECT_EQ(ck::weight_scale(with_nan, 0.5f), 1.0f);  // (0.5 x 2)^2, the NaN skipped
  std::array<float, 8> with_inf = ones;
  with_inf[5] = inf;
  // An infinite entry falls back to the floor instead of giving an infinite scale.
  EXPECT_EQ(ck::weight_scale(with_inf, 0.5f), 1e-12f);
}

TEST(CollabHostTables, AccumulatorScale) {
  // For r = 1 and spatial radius 9, Q = 25 / 4 + 1 = 7, so the densest sum is 49 x 8 x 5 x 5 =
  // 9800; 2^30 / 9800 is about 109565, and the power of two below it is 65536.
  const struct {
    uint32_t temporal_radius, spatial_radius;
    float scale;
  } cases[] = {
      {1, 9, 65536.0f}, {1, 1, 524288.0f}, {2, 6, 65536.0f}, {4, 16, 8192.0f}, {8, 16, 4096.0f}};
  for (const auto& c : cases) {
    // The function takes the spatial radius first, the reverse of the order in the table.
    EXPECT_EQ(ck::accum_scale(c.spatial_radius, c.temporal_radius), c.scale)
        << "r " << c.temporal_radius << ", spatial radius " << c.spatial_radius;
  }
}

}  // namespace
}  // namespace lumivex::test::kernels::collab
