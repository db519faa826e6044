#include "analysis/noise/truncation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumivex::core::analysis::noise {
namespace {

// The upper tail of the standard normal beyond z.
double upper_tail(double z) { return 0.5 * std::erfc(z / std::numbers::sqrt2); }

}  // namespace

float truncation_gain(float clipped_share) {
  if (!(clipped_share > 0.0f)) return 1.0f;
  const double pairs_kept = 1.0 - std::min(static_cast<double>(clipped_share), 0.5);
  // Each of a pair's two values reaches the limit on its own.
  const double tail = 1.0 - std::sqrt(pairs_kept);
  // Where the cut lies, in units of the noise above the samples' mean: the
  // tail is at most 0.3 here, so the cut lies above the mean.
  double low = 0.0, high = 40.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (low + high);
    (upper_tail(mid) > tail ? low : high) = mid;
  }
  const double cut = 0.5 * (low + high);
  // A normal sample cut above at `cut` keeps 1 - cut L - L^2 of its
  // variance, with L the density at the cut over the mass below it.
  const double density = std::exp(-0.5 * cut * cut) / std::sqrt(2.0 * std::numbers::pi);
  const double ratio = density / (1.0 - tail);
  const double kept = 1.0 - cut * ratio - ratio * ratio;
  if (!(kept > 0.0)) return 1.0f;
  return static_cast<float>(1.0 / std::sqrt(kept));
}

}  // namespace lumivex::core::analysis::noise
