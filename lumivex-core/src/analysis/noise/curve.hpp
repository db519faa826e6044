// Temporal noise as a function of brightness: the 8x8 quadrants of the blocks
// the temporal reading accepted, each measured against the block's match, are
// sorted into 16 level bins, and the median noise of each well-filled bin,
// relative to the median of all samples, makes a 16-value curve. The NL4D
// passes follow it, and the strength map judges flat cells against it.
//
// Owns: CurveQuarter, NoiseCurve, CurveStop, CurveReport,
// collect_curve_quarters, build_noise_curve. Depends on: noise/stats.hpp,
// noise/layout.hpp, noise/constants.hpp. Thread safety: values and pure
// functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernels/collab/noise_curve.hpp"
#include "lumivex/error.hpp"

namespace lumivex::core::analysis::noise {

using kernels::collab::kNoiseCurveBins;

// One quadrant sample.
struct CurveQuarter {
  float sigma = 0.0f;      // temporal noise level of the quadrant
  float level = 0.0f;      // mean of the newer frame's lane 0
  float min_level = 0.0f;  // minimum of the newer frame's lane 0 over its samples
  float max_level = 0.0f;  // maximum

  friend bool operator==(const CurveQuarter&, const CurveQuarter&) = default;
};

struct NoiseCurve {
  // Noise of level bin i (levels [i/16, (i+1)/16); bin 0 also takes levels
  // below, bin 15 levels above) relative to median_sigma.
  std::array<float, kNoiseCurveBins> bins{};
  float median_sigma = 0.0f;  // median sigma of all samples

  friend bool operator==(const NoiseCurve&, const NoiseCurve&) = default;
};

// A bin counts from this many samples on.
inline constexpr size_t kMinBinSamples = 32;

// Whether a frame pair gave a curve, or the first rule that stopped it.
enum class CurveStop : uint8_t {
  kBuilt,
  kNoReading,   // the frame pair gave no noise level (or the stream asked for no curve)
  kNoSamples,   // no quadrant of the accepted blocks was a sample
  kNoMedian,    // the samples' median level is not above 0
  kTooFewBins,  // fewer than three level bins hold kMinBinSamples samples
};

// What one frame pair's curve was made of: how many quadrants each rule kept
// out, for the benchmarks that ask why a map is or is not built. The rules
// are counted in the order they are applied, each quadrant once.
struct CurveReport {
  CurveStop stop = CurveStop::kNoReading;
  uint32_t blocks = 0;       // blocks the reading accepted
  uint32_t moved = 0;        // their quadrants whose mean difference is not noise
  uint32_t quiet = 0;        // quadrants at or below the sigma floor
  uint32_t unconfirmed = 0;  // quadrants whose difference their block's choice does not bear out
  uint32_t samples = 0;      // quadrants kept as samples
  uint32_t dark = 0;         // samples kept out of the bins by their minimum level
  uint32_t bright = 0;       // ... by their maximum level
  uint32_t populated = 0;    // bins of at least kMinBinSamples samples
  float median = 0.0f;       // the samples' median noise, when there are samples

  friend bool operator==(const CurveReport&, const CurveReport&) = default;
};

// The quadrants of the matched records (3 x stored_ch + 32 floats each) of
// `blocks` that hold measured samples, did not move apart from their block
// (a mean difference within four standard errors of its noise) and are
// noisy enough to measure (sigma > 0.3/255), in block and quadrant order.
// Measured at the block's match, a quadrant's difference holds no picture,
// so its texture does not matter. `bounds`, when given, holds for each of
// `blocks` the largest mean square difference a quadrant of it may show (its
// match may be off by a pixel where the choice could not see it); a quadrant
// above it is left out. `report`, when given, counts the quadrants each test
// kept out.
Result<std::vector<CurveQuarter>> collect_curve_quarters(std::span<const uint64_t> blocks,
                                                         std::span<const float> matched,
                                                         uint32_t stored_ch,
                                                         CurveReport* report = nullptr,
                                                         std::span<const float> bounds = {});

// The curve, or none with no sample, a median that is not above 0, or fewer
// than three bins of 32 samples. A sample whose quadrant reaches below 4/255
// or above 251/255 (noise cut short by the range's limits) enters no bin. A
// NaN among the samples is an error. `report`, when given, receives the
// samples each bin test kept out, the populated bins and the rule that
// stopped the curve.
Result<std::optional<NoiseCurve>> build_noise_curve(std::span<const CurveQuarter> samples,
                                                    CurveReport* report = nullptr);

}  // namespace lumivex::core::analysis::noise
