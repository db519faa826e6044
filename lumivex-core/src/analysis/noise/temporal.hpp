// The temporal noise reading of one frame pair: from the 16x16 block records
// of the frame difference, the blocks that did not move (mean difference near
// zero) and whose noise is not an outlier give the noise level per channel,
// the lag-1 correlation of the noise along x and the share of the frame that
// was usable; streams that ask for the quadrant fields also get the noise
// curve and the cell classes.
//
// Owns: StaticGateCandidate, AcceptedBlock, TemporalNoiseStats,
// TemporalNoiseReading, accepted_static_blocks, temporal_noise_reading.
// Depends on: noise/stats, layout, constants, curve and strength_map. Thread
// safety: values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/noise/curve.hpp"
#include "analysis/noise/strength_map.hpp"
#include "lumivex/error.hpp"

namespace lumivex::core::nlmeans::noise {

// A block whose lane-0 mean difference passed the static test.
struct StaticGateCandidate {
  uint64_t index = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::array<float, 3> sigma{};  // temporal level per channel, 0 past the measured ones
  float gate_sigma = 0.0f;       // sigma[0], the value the gate tests
  float variance = 0.0f;         // variance of lane 0's difference (not halved)
  float mean_diff = 0.0f;        // mean of lane 0's difference
  float lag_mean = 0.0f;         // mean horizontal lag product, 0 without pairs
  float pairs = 0.0f;            // horizontal pairs of the block
};

// A candidate the gate accepted.
struct AcceptedBlock {
  uint64_t index = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::array<float, 3> sigma{};
  float mean_diff = 0.0f;
  float lag_mean = 0.0f;
  float variance = 0.0f;
  float pairs = 0.0f;
};

struct TemporalNoiseStats {
  std::array<float, 3> sigma_median{};  // per channel over the accepted blocks
  std::array<float, 3> sigma_p25{};
  float correlation = 0.0f;  // median lag-1 correlation of the difference along x, in [0, 1]
  float coverage = 0.0f;     // accepted blocks / all blocks

  friend bool operator==(const TemporalNoiseStats&, const TemporalNoiseStats&) = default;
};

// Empty when the measurement failed (too few static blocks, a repeated or
// first frame); the curve and classes exist only for quadrant-field streams,
// and the classes exactly when the curve does.
struct TemporalNoiseReading {
  std::optional<TemporalNoiseStats> stats;
  std::optional<NoiseCurve> curve;
  std::optional<QuarterMap> classes;

  bool valid() const { return stats.has_value(); }
};

// The gate: candidates whose level lies above 0.3/255 and at most 5 x the 25th
// percentile of those levels, in candidate order; none when some candidate
// lay at or below the floor and the rest show no spread. A NaN among the
// levels is an error.
Result<std::optional<std::vector<AcceptedBlock>>> accepted_static_blocks(
    std::span<const StaticGateCandidate> candidates);

// The reading of one slot region (`stats`: every block's record of
// 2 x stored_ch + 37 floats) of a width x height frame with `channels` (1 to 3)
// measured channels. `luma_fields` says the records carry the quadrant groups;
// with them the levels (median and 25th percentile) come from the accepted
// blocks of least gradient, which a moving picture disturbs least, while
// coverage, correlation and the curve use all accepted blocks;
// `flat_texture_cut` goes to classify_quarters. Unusable content gives the
// empty reading; a NaN among the sorted statistics is an error.
Result<TemporalNoiseReading> temporal_noise_reading(std::span<const float> stats, uint32_t channels,
                                                    uint32_t stored_ch, uint32_t width,
                                                    uint32_t height, bool luma_fields,
                                                    std::optional<float> flat_texture_cut);

}  // namespace lumivex::core::nlmeans::noise
