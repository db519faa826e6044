// Ordering and summarising of noise statistics: the stable ascending sort,
// the linear-interpolation quantile and the median that every noise level,
// percentile and curve bin is taken with.
//
// Owns: sort_ascending, percentile_sorted, median_sorted. Depends on: the
// standard library and lumivex/error.hpp only. Thread safety: pure functions.
#pragma once

#include <span>

#include "lumivex/error.hpp"

namespace lumivex::core::analysis::noise {

// Stable sort in ascending numeric order. The values come from the device, so
// a NaN among them (which no finite frame produces) is returned as the error
// "noise stats are never NaN" and leaves the order unspecified.
Result<void> sort_ascending(std::span<float> values);

// The q-quantile of a non-empty ascending list by linear interpolation at
// position (m - 1) x q, all in f32: v[lo] + (v[hi] - v[lo]) x (pos - lo).
float percentile_sorted(std::span<const float> sorted, float q);

// The middle value of a non-empty ascending list; for an even count the mean
// of the two middle values, (a + b) x 0.5 in f32.
float median_sorted(std::span<const float> sorted);

}  // namespace lumivex::core::analysis::noise
