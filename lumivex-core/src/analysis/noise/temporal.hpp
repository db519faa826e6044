// The temporal noise reading of one frame pair. The levels come from the
// matched statistics, each 16x16 block measured against its best match: the
// blocks that are static once matched, not clipped, and whose noise is not
// an outlier give the noise level per channel, the lag-1 correlation of the
// noise along x and the share of the frame that was usable. Streams that ask
// for the quadrant fields also get the noise curve, from the quadrants of the
// same blocks, and the cell classes, from the in-place statistics.
//
// Owns: StaticGateCandidate, AcceptedBlock, TemporalNoiseStats,
// TemporalNoiseReading, QuadrantFields, accepted_static_blocks,
// temporal_noise_reading.
// Depends on: noise/stats, layout, constants, curve and strength_map. Thread
// safety: values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/noise/constants.hpp"
#include "analysis/noise/curve.hpp"
#include "analysis/noise/strength_map.hpp"
#include "lumivex/error.hpp"

namespace lumivex::core::analysis::noise {

// A block whose lane-0 mean difference passed the static test.
struct StaticGateCandidate {
  uint64_t index = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::array<float, 3> sigma{};    // temporal level per channel, 0 past the measured ones
  std::array<float, 3> samples{};  // the samples each channel's level was measured on
  float gate_sigma = 0.0f;         // sigma[0], the value the gate tests
  float variance = 0.0f;           // variance of lane 0's difference (not halved)
  float mean_diff = 0.0f;          // mean of lane 0's difference
  float lag_mean = 0.0f;           // mean horizontal lag product, 0 without pairs
  float pairs = 0.0f;              // horizontal pairs of the block
  // Matched away from its own place (another shift, or its own frame): a
  // difference of 0 there is a picture without noise, not a repeated frame.
  bool displaced = false;
};

// A candidate the gate accepted.
struct AcceptedBlock {
  uint64_t index = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::array<float, 3> sigma{};
  std::array<float, 3> samples{};
  float mean_diff = 0.0f;
  float lag_mean = 0.0f;
  float variance = 0.0f;
  float pairs = 0.0f;
};

struct TemporalNoiseStats {
  std::array<float, 3> sigma_median{};  // per channel over the accepted blocks
  std::array<float, 3> sigma_p25{};
  // sigma_p25 less the spread of one block's estimate (at most the median):
  // the noise's level where the blocks measured noise alone.
  std::array<float, 3> sigma_floor{};
  float correlation = 0.0f;  // median lag-1 correlation of the difference along x, in [0, 1]
  float coverage = 0.0f;     // accepted blocks / all blocks

  friend bool operator==(const TemporalNoiseStats&, const TemporalNoiseStats&) = default;
};

// Empty when the measurement failed (too few static blocks, a repeated or
// first frame); the curve and classes exist only for quadrant-field streams,
// and the classes when the curve does (or, for a stream that does not follow
// the curve, when its samples have a median).
struct TemporalNoiseReading {
  std::optional<TemporalNoiseStats> stats;
  std::optional<NoiseCurve> curve;
  std::optional<QuarterMap> classes;
  // What the curve was made of, or what stopped it (quadrant-field streams).
  CurveReport curve_report;

  bool valid() const { return stats.has_value(); }
};

// The in-place statistics of the same frame pair with their quadrant groups
// (records of 2 x stored_ch + 37 floats), for the cell classes.
struct QuadrantFields {
  std::span<const float> stats;
  std::optional<float> flat_texture_cut;  // goes to classify_quarters
  // Whether the stream's passes follow the curve. A stream that does not (a
  // chroma stream, whose levels gather about the middle of the range and
  // seldom fill three bins) classifies its cells against its samples' median
  // noise alone when they make no curve; its reading then has the classes
  // without a curve.
  bool follows_curve = true;
};

// The gate: candidates whose level lies above 0.3/255 and at most 5 x the 25th
// percentile of those levels, in candidate order; none when some candidate
// lay at or below the floor and the rest show no spread. A NaN among the
// levels is an error.
Result<std::optional<std::vector<AcceptedBlock>>> accepted_static_blocks(
    std::span<const StaticGateCandidate> candidates);

// The reading of one slot region of matched records (`matched`: every block's
// 3 x stored_ch + 32 floats) of a width x height frame with `channels` (1 to
// 3) measured channels. A block is a candidate when it is at least 8 pixels
// wide and tall (a smaller one chose its match from too few samples), at most
// `clipped.max_share` of the samples inside the range's band are cut by its
// limits (kMaxClippedShare, or kMaxClippedShareOfColour), each
// channel has at least 16 measured samples, its match does not lie on the
// edge of the search in the older frame (such a block is out of reach) and
// its mean difference there is below 1.5/255. When more than half of the
// candidates show no noise at a displaced match, the picture moved (or
// repeated itself) without noise, and the reading is valid with levels of
// 0. Otherwise the gate, the coverage and the correlation follow the
// in-place reading's rules, and the levels (median and 25th percentile) are
// taken over every accepted block. With `quadrants`, the curve is built from
// the accepted blocks' quadrant groups and the classes from the curve and
// the in-place records. Unusable content gives the empty reading; a NaN
// among the sorted statistics is an error.
// With `clipped.give_back` a channel's level gives back what the limits cut
// from its measured samples (truncation_gain).
// A block whose shift stood in for an edge winner (frame word 2) counts as a
// candidate with `stand_ins`, and otherwise as that edge winner: out of reach.
// With `row_step` above 1 the records are those of every row_step-th block
// row (the others unwritten, MatchedGrid::row_step): the candidates and the
// coverage are those rows' blocks; the quadrant fields need every row.
Result<TemporalNoiseReading> temporal_noise_reading(
    std::span<const float> matched, uint32_t channels, uint32_t stored_ch, uint32_t width,
    uint32_t height, std::optional<QuadrantFields> quadrants, uint32_t row_step = 1,
    ClippedSamples clipped = kLumaClipped, bool stand_ins = true);

}  // namespace lumivex::core::analysis::noise
