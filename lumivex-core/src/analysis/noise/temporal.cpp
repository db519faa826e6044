#include "analysis/noise/temporal.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/noise/constants.hpp"
#include "analysis/noise/layout.hpp"
#include "analysis/noise/stats.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::nlmeans::noise {
namespace {

// Accepted blocks cover less than this share of the frame: the reading is
// too thin to trust.
constexpr float kMinCoverage = 0.05f;

// The sums of one block's record that a candidate is made of: `count`
// pixels measured, `pairs` horizontal pairs among them.
struct BlockSums {
  const float* sum_d;  // per lane, then the squares at sum_d + stored_ch
  const float* lag;    // the lane-0 lag sum
  uint32_t stored_ch;
  uint32_t count;
  uint32_t pairs;
};

StaticGateCandidate candidate_of(const BlockSums& s, uint64_t index, uint32_t bw, uint32_t bh,
                                 uint32_t channels) {
  StaticGateCandidate c;
  c.index = index;
  c.width = bw;
  c.height = bh;
  const float n = static_cast<float>(s.count);
  float var0 = 0.0f;
  for (uint32_t k = 0; k < channels; ++k) {
    const float mean = s.sum_d[k] / n;
    const float e = s.sum_d[s.stored_ch + k] / n;
    const float var = std::fmax(e - mean * mean, 0.0f);
    if (k == 0) var0 = var;
    c.sigma[k] = std::sqrt(var) / kSqrt2;
  }
  c.pairs = static_cast<float>(s.pairs);
  c.lag_mean = s.pairs != 0 ? *s.lag / c.pairs : 0.0f;
  c.gate_sigma = c.sigma[0];
  c.variance = var0;
  c.mean_diff = s.sum_d[0] / n;
  return c;
}

// The in-place records' candidates: blocks whose lane-0 mean difference lies
// below 1.5/255, measured over all their pixels.
std::vector<StaticGateCandidate> in_place_candidates(std::span<const float> stats,
                                                     const TemporalGrid& grid, uint32_t channels) {
  const uint32_t sc = grid.stored_ch;
  std::vector<StaticGateCandidate> out;
  for (uint32_t by = 0; by < grid.blocks_y(); ++by) {
    for (uint32_t bx = 0; bx < grid.blocks_x(); ++bx) {
      const uint64_t b = uint64_t{by} * grid.blocks_x() + bx;
      const float* rec = stats.data() + b * grid.record_len();
      const uint32_t bw = grid.block_width(bx), bh = grid.block_height(by);
      if (std::fabs(rec[0] / static_cast<float>(bw * bh)) >= kStaticMeanLimit) continue;
      const BlockSums sums{rec, rec + 2 * sc, sc, bw * bh, saturating_sub(bw, 1) * bh};
      out.push_back(candidate_of(sums, b, bw, bh, channels));
    }
  }
  return out;
}

// The matched records' candidates, and how many unclipped blocks found their
// best match on the edge of the search.
struct MatchedCandidates {
  std::vector<StaticGateCandidate> candidates;
  uint64_t out_of_reach = 0;
};

// The matched records' candidates: blocks with measured pixels whose mean
// difference over the whole block at their match lies below 1.5/255 (a block
// the search could not match, a cut, a fade) and that are not clipped. A
// sample at 0.0 or 1.0 is a value the frame's range cut off, so the noise
// around it reads short: a saturated sky reads 3.1 for a sigma of 5. A shift
// word that is no whole number within the search's reach is data no kernel
// wrote, and its block is left out. An unclipped block whose best match lies
// on the edge of the search is out of reach, whatever its difference there:
// it may have moved further, and its difference would count the picture as
// noise. It is counted apart.
MatchedCandidates matched_candidates(std::span<const float> stats, const MatchedGrid& layout,
                                     uint32_t channels) {
  const TemporalGrid& grid = layout.blocks;
  const float edge = static_cast<float>(kMatchRadius);
  MatchedCandidates out;
  for (uint32_t by = 0; by < grid.blocks_y(); ++by) {
    for (uint32_t bx = 0; bx < grid.blocks_x(); ++bx) {
      const uint64_t b = uint64_t{by} * grid.blocks_x() + bx;
      const float* rec = stats.data() + b * layout.record_len();
      const float sx = rec[layout.shift_word()], sy = rec[layout.shift_word() + 1];
      if (!(std::fabs(sx) <= edge && std::fabs(sy) <= edge) || sx != std::trunc(sx) ||
          sy != std::trunc(sy)) {
        continue;
      }
      const MatchedGrid::Counts n =
          layout.counts(bx, by, static_cast<int32_t>(sx), static_cast<int32_t>(sy));
      if (n.measured == 0) continue;
      if (rec[layout.limits_word()] > kMaxClippedShare * static_cast<float>(2 * n.measured)) {
        continue;
      }
      if (std::fabs(sx) >= edge || std::fabs(sy) >= edge) {
        out.out_of_reach += 1;
        continue;
      }
      const float mean = rec[layout.mean_word()] / static_cast<float>(n.pixels);
      if (std::fabs(mean) >= kStaticMeanLimit) continue;
      const BlockSums sums{rec, rec + layout.lag_word(), grid.stored_ch, n.measured, n.pairs};
      out.candidates.push_back(
          candidate_of(sums, b, grid.block_width(bx), grid.block_height(by), channels));
    }
  }
  return out;
}

// The lag-1 correlation of an accepted block, clamped into [0, 1].
float block_correlation(const AcceptedBlock& b) {
  const float rho = (b.lag_mean - b.mean_diff * b.mean_diff) / b.variance;
  return std::clamp(rho, 0.0f, 1.0f);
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
  std::vector<float> levels;
  for (uint32_t c = 0; c < channels; ++c) {
    levels.clear();
    for (const AcceptedBlock& b : accepted) levels.push_back(b.sigma[c]);
    if (auto ok = sort_ascending(levels); !ok) return std::unexpected(ok.error());
    out.sigma_median[c] = median_sorted(levels);
    out.sigma_p25[c] = percentile_sorted(levels, 0.25f);
  }
  if (auto ok = sort_ascending(correlations); !ok) return std::unexpected(ok.error());
  out.correlation = median_sorted(correlations);
  return std::optional<TemporalNoiseStats>(out);
}

// The curve and the classes of the in-place records, the curve's texture
// limit relative to `level`.
Result<void> add_curve(TemporalNoiseReading& reading, const QuadrantFields& quadrants,
                       const TemporalGrid& grid, float level) {
  const std::vector<StaticGateCandidate> candidates = in_place_candidates(quadrants.stats, grid, 1);
  auto gated = accepted_static_blocks(candidates);
  if (!gated) return std::unexpected(gated.error());
  if (!*gated) return {};
  std::vector<CurveBlock> blocks;
  blocks.reserve((*gated)->size());
  for (const AcceptedBlock& b : **gated) blocks.push_back({b.index, b.width, b.height});
  auto quarters = collect_curve_quarters(blocks, quadrants.stats, grid.stored_ch);
  if (!quarters) return std::unexpected(quarters.error());
  auto curve = build_noise_curve(*quarters, level);
  if (!curve) return std::unexpected(curve.error());
  if (!*curve) return {};
  auto classes = classify_quarters(quadrants.stats, grid.stored_ch, grid.width, grid.height,
                                   **curve, quadrants.flat_texture_cut);
  if (!classes) return std::unexpected(classes.error());
  reading.classes = std::move(*classes);
  reading.curve = std::move(*curve);
  return {};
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
      accepted.push_back(AcceptedBlock{c.index, c.width, c.height, c.sigma, c.mean_diff, c.lag_mean,
                                       c.variance, c.pairs});
    }
  }
  return std::optional<std::vector<AcceptedBlock>>(std::move(accepted));
}

Result<TemporalNoiseReading> temporal_noise_reading(std::span<const float> matched,
                                                    uint32_t channels, uint32_t stored_ch,
                                                    uint32_t width, uint32_t height,
                                                    std::optional<QuadrantFields> quadrants) {
  const TemporalGrid grid{width, height, stored_ch};
  const MatchedGrid layout{grid};
  if (grid.blocks() == 0) return TemporalNoiseReading{};
  if (channels > 3)
    return std::unexpected(
        broken_invariant("a temporal noise reading measures at most 3 channels"));
  if (matched.size() < layout.region_words() ||
      (quadrants && quadrants->stats.size() < grid.region_words())) {
    return std::unexpected(
        broken_invariant("the temporal statistics hold one record per 16x16 block of the frame"));
  }
  const MatchedCandidates matched_blocks = matched_candidates(matched, layout, channels);
  // More blocks out of reach than static once matched: the frame moved
  // further than the search reaches, and what matched within it is the
  // nearest texture, not the block (pans of 13 to 16 pixels a frame read 14
  // to 25 for a sigma of 10). The reading is left out, as for a frame with
  // too few static blocks. A still, flat picture puts about a fifth of its
  // blocks on the edge by chance (every shift matches it equally well).
  if (matched_blocks.out_of_reach > matched_blocks.candidates.size()) {
    return TemporalNoiseReading{};
  }
  const std::vector<StaticGateCandidate>& candidates = matched_blocks.candidates;
  auto gated = accepted_static_blocks(candidates);
  if (!gated) return std::unexpected(gated.error());
  if (!*gated) return TemporalNoiseReading{};
  auto stats = accepted_stats(**gated, grid.blocks(), channels);
  if (!stats) return std::unexpected(stats.error());
  TemporalNoiseReading reading;
  reading.stats = *stats;
  if (!reading.valid() || !quadrants) return reading;
  if (auto ok = add_curve(reading, *quadrants, grid, reading.stats->sigma_median[0]); !ok) {
    return std::unexpected(ok.error());
  }
  return reading;
}

}  // namespace lumivex::core::nlmeans::noise
