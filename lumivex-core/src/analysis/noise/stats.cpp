/*
 * Order statistics over float samples: values are sorted in place once, then percentiles or the
 * median are read from them. Both readers need ascending, non-empty input, since an empty span
 * makes their index arithmetic wrap.
 */
#include "analysis/noise/stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace lumivex::core::analysis::noise {

Result<void> sort_ascending(std::span<float> values) {
  if (values.size() < 2) return {};
  // Checked first: a comparison with NaN breaks the sort's strict weak order.
  if (std::any_of(values.begin(), values.end(), [](float v) { return std::isnan(v); })) {
    return fail("noise stats are never NaN");
  }
  std::stable_sort(values.begin(), values.end());
  return {};
}

float percentile_sorted(std::span<const float> sorted, float q) {
  const size_t m = sorted.size();
  if (m == 1) return sorted[0];
  // Four values at q = 0.25 give pos 0.75, three quarters of the way from sorted[0] to sorted[1];
  // five give exactly 1.
  const float pos = static_cast<float>(m - 1) * q;
  const size_t lo = static_cast<size_t>(std::floor(pos));
  const size_t hi = static_cast<size_t>(std::ceil(pos));
  if (lo == hi) return sorted[lo];
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<float>(lo));
}

float median_sorted(std::span<const float> sorted) {
  const size_t m = sorted.size();
  if (m % 2 == 1) return sorted[m / 2];
  return (sorted[m / 2 - 1] + sorted[m / 2]) * 0.5f;
}

}  // namespace lumivex::core::analysis::noise
