#include "analysis/noise/temporal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/noise/constants.hpp"
#include "analysis/noise/layout.hpp"
#include "analysis/noise/stats.hpp"
#include "analysis/noise/truncation.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::analysis::noise {
namespace {

// Accepted blocks cover less than this share of the frame: the reading is
// too thin to trust.
constexpr float kMinCoverage = 0.05f;

// A block narrower or shorter than this chose its match from fewer than four
// of its even rows or columns: a pattern that repeats along the short side
// matches equally at several shifts there, and the first of them may be
// wrong (a frame 180 rows high ends in blocks of 4 rows).
constexpr uint32_t kMinChoiceSide = 8;
// A channel measured on fewer samples than this gives its block no level.
constexpr float kMinMeasured = 16.0f;

// The choice ranks shifts on the block's even rows and columns and the
// difference is measured on its odd rows, so that on noise alone the choice
// favours no value. Texture a pixel or two wide can match on those samples
// alone: cells two pixels wide look the same to them shifted by one pixel,
// which the odd columns and rows then measure as a difference of the whole
// contrast. A block whose odd rows differ, over every sample and lane, by
// more than this many times the mean square its choice ranked is such a
// match and says nothing of the noise. On noise alone the ratio lies near 1
// (near 1.5 on flat blocks, whose choice takes the least of many equal
// scores); a match of texture moves it by the contrast squared.
constexpr float kChoiceBorneOut = 4.0f;
// Below this mean square (a quarter of a code value squared) a difference
// counts as none, whatever its choice's.
constexpr float kChoiceFloor = 0.25f / (255.0f * 255.0f);

// Whether the odd rows bear out the match the even samples chose.
bool borne_out(const float* rec, const MatchedGrid& layout, uint32_t bw, uint32_t bh) {
  const float samples = static_cast<float>(kernels::noise::matched_choice_samples(bw, bh));
  const float count = rec[layout.whole_count_word()];
  if (!(count > 0.0f) || !(samples > 0.0f)) return true;
  const float measured = rec[layout.whole_square_word()] / count;
  const float chosen = rec[layout.score_word()] / samples;
  return measured <= kChoiceBorneOut * chosen + kChoiceFloor;
}

// The largest mean square of lane 0's difference over a quadrant's odd rows
// that bears out the match the even samples chose, for a block whose odd rows
// as a whole do not (the texture the choice could not see may lie in some of
// its quadrants alone).
float quadrant_bound(const float* rec, const MatchedGrid& layout, uint32_t bw, uint32_t bh) {
  const float samples = static_cast<float>(kernels::noise::matched_choice_samples(bw, bh)) *
                        static_cast<float>(layout.blocks.stored_ch);
  return kChoiceBorneOut * rec[layout.score_word()] / samples + kChoiceFloor;
}

// The candidate of one matched record: per channel the level of its
// measured samples, the lane-0 lag product and the mean difference.
StaticGateCandidate candidate_of(const float* rec, const MatchedGrid& layout, uint64_t index,
                                 uint32_t bw, uint32_t bh, uint32_t channels, ClippedSamples rule) {
  StaticGateCandidate c;
  c.index = index;
  c.width = bw;
  c.height = bh;
  float var0 = 0.0f;
  // The record counts the clipped samples of every lane together; a lane
  // clipped at most as many as it left unmeasured (its samples beyond the
  // band and at the limits).
  const float clipped = rec[layout.clipped_word()];
  const float pixels = rec[layout.whole_count_word()];
  for (uint32_t k = 0; k < channels; ++k) {
    const float n = rec[layout.count_word(k)];
    c.samples[k] = n;
    const float mean = rec[k] / n;
    const float e = rec[layout.square_word(k)] / n;
    const float var = std::fmax(e - mean * mean, 0.0f);
    if (k == 0) {
      var0 = var;
      c.mean_diff = mean;
    }
    const float lane_clipped = std::clamp(std::fmin(clipped, pixels - n), 0.0f, pixels);
    const float share = std::fmin(lane_clipped / (n + lane_clipped), kMaxGivenBackShare);
    const float gain = rule.give_back ? truncation_gain(share) : 1.0f;
    c.sigma[k] = gain * std::sqrt(var) / kSqrt2;
  }
  c.pairs = rec[layout.pairs_word()];
  c.lag_mean = c.pairs > 0.0f ? rec[layout.lag_word()] / c.pairs : 0.0f;
  c.gate_sigma = c.sigma[0];
  c.variance = var0;
  const float sx = rec[layout.shift_word()], sy = rec[layout.shift_word() + 1];
  c.displaced = rec[layout.source_word()] != 0.0f || sx != 0.0f || sy != 0.0f;
  return c;
}

// The matched records' candidates, and how many unclipped blocks found their
// best match on the edge of the search.
struct MatchedCandidates {
  std::vector<StaticGateCandidate> candidates;
  // Blocks whose odd rows do not bear out their match: no level of theirs
  // counts, but their quadrants may still serve the curve, which judges
  // each quadrant's difference on its own.
  std::vector<StaticGateCandidate> unconfirmed;
  uint64_t out_of_reach = 0;
  uint64_t not_borne_out = 0;
};

// The matched records' candidates (see temporal_noise_reading). A sample at
// 0.0 or 1.0 is a value the frame's range cut off, so the noise around it
// reads short: a saturated sky reads 3.1 for a sigma of 5. A shift or frame
// word that no kernel could have written leaves its block out. An unclipped
// block whose best match lies on the edge of the search in the older frame
// is out of reach, whatever its difference there: it may have moved further,
// and its difference would count the picture as noise. It is counted apart,
// as is a block whose shift inside the edge stood in for a winner there
// (frame word 2) and whose match still shows it moved.
MatchedCandidates matched_candidates(std::span<const float> stats, const MatchedGrid& layout,
                                     uint32_t channels, ClippedSamples clipped_rule,
                                     bool stand_ins) {
  const TemporalGrid& grid = layout.blocks;
  const float edge = static_cast<float>(kMatchRadius);
  MatchedCandidates out;
  const uint32_t step = layout.row_step == 0 ? 1 : layout.row_step;
  for (uint32_t by = 0; by < grid.blocks_y(); by += step) {
    for (uint32_t bx = 0; bx < grid.blocks_x(); ++bx) {
      const uint32_t bw = grid.block_width(bx), bh = grid.block_height(by);
      if (bw < kMinChoiceSide || bh < kMinChoiceSide) continue;
      const uint64_t b = uint64_t{by} * grid.blocks_x() + bx;
      const float* rec = stats.data() + b * layout.record_len();
      const float sx = rec[layout.shift_word()], sy = rec[layout.shift_word() + 1];
      const float source = rec[layout.source_word()];
      if (!(std::fabs(sx) <= edge && std::fabs(sy) <= edge) || sx != std::trunc(sx) ||
          sy != std::trunc(sy) || !(source == 0.0f || source == 1.0f || source == 2.0f)) {
        continue;
      }
      float measured = 0.0f;
      for (uint32_t k = 0; k < grid.stored_ch; ++k) measured += rec[layout.count_word(k)];
      const float clipped = rec[layout.clipped_word()];
      if (!(clipped <= clipped_rule.max_share * (measured + clipped))) continue;
      bool enough = true;
      for (uint32_t k = 0; k < channels; ++k) {
        enough = enough && rec[layout.count_word(k)] >= kMinMeasured;
      }
      if (!enough) continue;
      const bool confirmed = borne_out(rec, layout, bw, bh);
      if (!confirmed) out.not_borne_out += 1;
      if ((source == 0.0f && (std::fabs(sx) >= edge || std::fabs(sy) >= edge)) ||
          (source == 2.0f && !stand_ins)) {
        if (confirmed) out.out_of_reach += 1;
        continue;
      }
      const float mean = rec[layout.mean_word()] / rec[layout.mean_count_word()];
      if (!(std::fabs(mean) < kStaticMeanLimit)) {
        // A shift that stood in for the edge's winner and still shows the
        // block moved: the edge's winner was no repeat of the texture.
        if (source == 2.0f && confirmed) out.out_of_reach += 1;
        continue;
      }
      (confirmed ? out.candidates : out.unconfirmed)
          .push_back(candidate_of(rec, layout, b, bw, bh, channels, clipped_rule));
    }
  }
  return out;
}

// The lag-1 correlation of an accepted block, clamped into [0, 1].
float block_correlation(const AcceptedBlock& b) {
  const float rho = (b.lag_mean - b.mean_diff * b.mean_diff) / b.variance;
  return std::clamp(rho, 0.0f, 1.0f);
}

// The lower quartile of blocks' levels over noise alone, each measured on
// `samples` samples, lies below the noise by the spread of one block's
// estimate: z / sqrt(2 (n - 1)) of it, 4% at a 16 x 16 block's 128.
float unbiased_quartile(float quartile, float samples) {
  constexpr float kLowerQuartileZ = 0.6745f;
  if (!(samples > 2.0f)) return quartile;
  return quartile / (1.0f - kLowerQuartileZ / std::sqrt(2.0f * (samples - 1.0f)));
}

// Coverage, correlation and the levels of the accepted blocks of a grid of
// `blocks`; none when they cover too little or none has pairs.
Result<std::optional<TemporalNoiseStats>> accepted_stats(const std::vector<AcceptedBlock>& accepted,
                                                         uint64_t blocks, uint32_t channels) {
  std::vector<float> correlations;
  for (const AcceptedBlock& b : accepted) {
    if (b.pairs > 0.0f) correlations.push_back(block_correlation(b));
  }
  TemporalNoiseStats out;
  out.coverage = static_cast<float>(accepted.size()) / static_cast<float>(blocks);
  if (out.coverage < kMinCoverage || correlations.empty()) {
    return std::optional<TemporalNoiseStats>();
  }
  std::vector<float> levels, samples;
  for (uint32_t c = 0; c < channels; ++c) {
    levels.clear();
    for (const AcceptedBlock& b : accepted) levels.push_back(b.sigma[c]);
    if (auto ok = sort_ascending(levels); !ok) return std::unexpected(ok.error());
    out.sigma_median[c] = median_sorted(levels);
    samples.clear();
    for (const AcceptedBlock& b : accepted) samples.push_back(b.samples[c]);
    if (auto ok = sort_ascending(samples); !ok) return std::unexpected(ok.error());
    out.sigma_p25[c] = percentile_sorted(levels, 0.25f);
    out.sigma_floor[c] =
        std::fmin(unbiased_quartile(out.sigma_p25[c], median_sorted(samples)), out.sigma_median[c]);
  }
  if (auto ok = sort_ascending(correlations); !ok) return std::unexpected(ok.error());
  out.correlation = median_sorted(correlations);
  return std::optional<TemporalNoiseStats>(out);
}

// The curve from the accepted blocks' quadrant groups, and the classes of
// the in-place records judged against it.
Result<void> add_curve(TemporalNoiseReading& reading, const QuadrantFields& quadrants,
                       std::span<const float> matched, const std::vector<AcceptedBlock>& accepted,
                       std::span<const uint64_t> unconfirmed, const MatchedGrid& layout) {
  const TemporalGrid& grid = layout.blocks;
  std::vector<uint64_t> blocks;
  std::vector<float> bounds;
  blocks.reserve(accepted.size());
  bounds.reserve(accepted.size());
  for (const AcceptedBlock& b : accepted) {
    blocks.push_back(b.index);
    bounds.push_back(std::binary_search(unconfirmed.begin(), unconfirmed.end(), b.index)
                         ? quadrant_bound(matched.data() + b.index * layout.record_len(), layout,
                                          b.width, b.height)
                         : std::numeric_limits<float>::infinity());
  }
  CurveReport& report = reading.curve_report;
  auto quarters = collect_curve_quarters(blocks, matched, grid.stored_ch, &report, bounds);
  if (!quarters) return std::unexpected(quarters.error());
  auto curve = build_noise_curve(*quarters, &report);
  if (!curve) return std::unexpected(curve.error());
  NoiseCurve judged;
  if (*curve) {
    judged = **curve;
  } else if (!quadrants.follows_curve && report.median > 0.0f) {
    judged.bins.fill(1.0f);
    judged.median_sigma = report.median;
  } else {
    return {};
  }
  auto classes = classify_quarters(quadrants.stats, grid.stored_ch, grid.width, grid.height, judged,
                                   quadrants.flat_texture_cut);
  if (!classes) return std::unexpected(classes.error());
  reading.classes = std::move(*classes);
  reading.curve = std::move(*curve);
  return {};
}

// A picture that moved (or repeated itself) and matched without any noise:
// more than half of the candidates show none at a displaced match.
std::optional<TemporalNoiseStats> noiseless(std::span<const StaticGateCandidate> candidates,
                                            uint64_t blocks) {
  uint64_t clean = 0;
  for (const StaticGateCandidate& c : candidates) {
    if (c.displaced && !(c.gate_sigma > kSigmaFloor)) clean += 1;
  }
  TemporalNoiseStats out;
  out.coverage = static_cast<float>(clean) / static_cast<float>(blocks);
  if (!(2 * clean > candidates.size()) || out.coverage < kMinCoverage) return std::nullopt;
  return out;
}

}  // namespace

Result<std::optional<std::vector<AcceptedBlock>>> accepted_static_blocks(
    std::span<const StaticGateCandidate> candidates) {
  std::vector<float> kept;
  for (const auto& c : candidates) {
    if (c.gate_sigma > kSigmaFloor) kept.push_back(c.gate_sigma);
  }
  if (auto ok = sort_ascending(kept); !ok) return std::unexpected(ok.error());
  if (kept.size() < candidates.size() && (kept.empty() || !(kept.back() > kept.front()))) {
    return std::optional<std::vector<AcceptedBlock>>();
  }
  const float gate = kept.empty() ? 0.0f : 5.0f * percentile_sorted(kept, 0.25f);
  std::vector<AcceptedBlock> accepted;
  for (const auto& c : candidates) {
    if (c.gate_sigma > kSigmaFloor && c.gate_sigma <= gate) {
      accepted.push_back(AcceptedBlock{.index = c.index,
                                       .width = c.width,
                                       .height = c.height,
                                       .sigma = c.sigma,
                                       .samples = c.samples,
                                       .mean_diff = c.mean_diff,
                                       .lag_mean = c.lag_mean,
                                       .variance = c.variance,
                                       .pairs = c.pairs});
    }
  }
  return std::optional<std::vector<AcceptedBlock>>(std::move(accepted));
}

Result<TemporalNoiseReading> temporal_noise_reading(std::span<const float> matched,
                                                    uint32_t channels, uint32_t stored_ch,
                                                    uint32_t width, uint32_t height,
                                                    std::optional<QuadrantFields> quadrants,
                                                    uint32_t row_step, ClippedSamples clipped,
                                                    bool stand_ins) {
  const TemporalGrid grid{.width = width, .height = height, .stored_ch = stored_ch};
  const MatchedGrid layout{.blocks = grid, .row_step = row_step};
  if (grid.blocks() == 0) return TemporalNoiseReading{};
  if (row_step == 0 || (quadrants && row_step != 1)) {
    return std::unexpected(
        broken_invariant("the matched statistics measure every block row for the quadrant fields"));
  }
  if (channels > 3)
    return std::unexpected(
        broken_invariant("a temporal noise reading measures at most 3 channels"));
  if (matched.size() < layout.region_words() ||
      (quadrants && quadrants->stats.size() < grid.region_words())) {
    return std::unexpected(
        broken_invariant("the temporal statistics hold one record per 16x16 block of the frame"));
  }
  const MatchedCandidates matched_blocks =
      matched_candidates(matched, layout, channels, clipped, stand_ins);
  // More blocks out of reach than static once matched: the frame moved
  // further than the search reaches, and what matched within it is the
  // nearest texture, not the block (pans of 13 to 16 pixels a frame read 14
  // to 25 for a sigma of 10). The reading is left out, as for a frame with
  // too few static blocks. Texture that repeats within the search keeps few
  // blocks on the edge: the best shift inside it stands in for a winner
  // there that it matches as well (see the matched kernel); so does a still,
  // flat picture's, where every shift matches equally. A frame after a cut,
  // which matches nothing before it, keeps its edge's winners.
  if (matched_blocks.out_of_reach > matched_blocks.candidates.size()) {
    return TemporalNoiseReading{};
  }
  const std::vector<StaticGateCandidate>& candidates = matched_blocks.candidates;
  if (auto clean = noiseless(candidates, layout.measured_blocks())) {
    TemporalNoiseReading reading;
    reading.stats = *clean;
    return reading;
  }
  auto gated = accepted_static_blocks(candidates);
  if (!gated) return std::unexpected(gated.error());
  if (!*gated) return TemporalNoiseReading{};
  auto stats = accepted_stats(**gated, layout.measured_blocks(), channels);
  if (!stats) return std::unexpected(stats.error());
  TemporalNoiseReading reading;
  reading.stats = *stats;
  if (!reading.valid() || !quadrants) return reading;
  // The curve's blocks: the gate's choice among every candidate, whether its
  // odd rows bear out its match or not; of a block they do not, the
  // quadrants that do. The choice cannot see an edge on an odd column or
  // row, and a flat block beside one often takes a match a pixel off: such
  // blocks give no level, but leaving all of their quadrants out would leave
  // whole levels of brightness without samples.
  const std::vector<AcceptedBlock>* curve_blocks = &**gated;
  std::optional<std::vector<AcceptedBlock>> every;
  std::vector<uint64_t> unconfirmed;
  if (!matched_blocks.unconfirmed.empty()) {
    std::vector<StaticGateCandidate> all = candidates;
    all.insert(all.end(), matched_blocks.unconfirmed.begin(), matched_blocks.unconfirmed.end());
    std::sort(all.begin(), all.end(),
              [](const StaticGateCandidate& a, const StaticGateCandidate& b) {
                return a.index < b.index;
              });
    auto gated_all = accepted_static_blocks(all);
    if (!gated_all) return std::unexpected(gated_all.error());
    if (*gated_all) {
      every = std::move(**gated_all);
      curve_blocks = &*every;
      for (const StaticGateCandidate& c : matched_blocks.unconfirmed)
        unconfirmed.push_back(c.index);
    }
  }
  if (auto ok = add_curve(reading, *quadrants, matched, *curve_blocks, unconfirmed, layout); !ok) {
    return std::unexpected(ok.error());
  }
  return reading;
}

}  // namespace lumivex::core::analysis::noise
