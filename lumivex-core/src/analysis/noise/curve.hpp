// Temporal noise as a function of brightness: the 8x8 quadrants of the static
// blocks of one frame pair are sorted into 16 level bins, and the median
// noise of each well-filled bin, relative to the median of all samples, makes
// a 16-value curve. The NL4D strength map judges flat cells against it.
//
// Owns: CurveQuarter, NoiseCurve, CurveBlock, collect_curve_quarters,
// build_noise_curve. Depends on: noise/stats.hpp, noise/layout.hpp,
// noise/constants.hpp. Thread safety: values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernels/collab/noise_curve.hpp"
#include "lumivex/error.hpp"

namespace lumivex::core::nlmeans::noise {

using collab::kernels::kNoiseCurveBins;

// One quadrant sample.
struct CurveQuarter {
  float sigma = 0.0f;      // temporal noise level of the quadrant
  float level = 0.0f;      // mean of the newer frame's lane 0
  float texture = 0.0f;    // texture word as stored (3.0e38 for a partial quadrant)
  float min_level = 0.0f;  // minimum of the newer frame's lane 0, as stored
  float max_level = 0.0f;  // maximum, as stored

  friend bool operator==(const CurveQuarter&, const CurveQuarter&) = default;
};

struct NoiseCurve {
  // Noise of level bin i (levels [i/16, (i+1)/16); bin 0 also takes levels
  // below, bin 15 levels above) relative to median_sigma.
  std::array<float, kNoiseCurveBins> bins{};
  float median_sigma = 0.0f;  // median sigma of all samples

  friend bool operator==(const NoiseCurve&, const NoiseCurve&) = default;
};

// A block of the statistics grid: its index and in-frame extent.
struct CurveBlock {
  uint64_t index = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A bin counts from this many samples on.
inline constexpr size_t kMinBinSamples = 32;

// The quadrants of `blocks` that are static (|mean d| < 3/255) and noisy
// enough to measure (sigma > 0.3/255), in block and quadrant order. `stats`
// holds records of 2 x stored_ch + 37 floats.
Result<std::vector<CurveQuarter>> collect_curve_quarters(std::span<const CurveBlock> blocks,
                                                         std::span<const float> stats,
                                                         uint32_t stored_ch);

// The curve, or none with no sample, a median that is not above 0, or fewer
// than three bins of 32 samples. `m0` is the median temporal level of
// channel 0 over the same blocks; it sets the texture limit. A NaN among the
// samples is an error.
Result<std::optional<NoiseCurve>> build_noise_curve(std::span<const CurveQuarter> samples,
                                                    float m0);

}  // namespace lumivex::core::nlmeans::noise
