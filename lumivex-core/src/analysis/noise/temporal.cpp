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
// Quadrant-field readings take their levels from the flattest 1/kLevelShare
// of the accepted blocks, and from at least kMinLevelBlocks of them.
constexpr size_t kLevelShare = 8;
constexpr size_t kMinLevelBlocks = 8;

std::vector<StaticGateCandidate> static_candidates(std::span<const float> stats,
                                                   const TemporalGrid& grid, uint32_t channels) {
  const uint32_t sc = grid.stored_ch;
  const uint64_t r = grid.record_len();
  std::vector<StaticGateCandidate> out;
  for (uint32_t by = 0; by < grid.blocks_y(); ++by) {
    for (uint32_t bx = 0; bx < grid.blocks_x(); ++bx) {
      const uint64_t b = uint64_t{by} * grid.blocks_x() + bx;
      const float* rec = stats.data() + b * r;
      const uint32_t bw = grid.block_width(bx);
      const uint32_t bh = grid.block_height(by);
      const float n = static_cast<float>(bw * bh);
      const float mean0 = rec[0] / n;
      if (std::fabs(mean0) >= kStaticMeanLimit) continue;
      StaticGateCandidate c;
      c.index = b;
      c.width = bw;
      c.height = bh;
      float var0 = 0.0f;
      for (uint32_t k = 0; k < channels; ++k) {
        const float mean = rec[k] / n;
        const float e = rec[sc + k] / n;
        const float var = std::fmax(e - mean * mean, 0.0f);
        if (k == 0) var0 = var;
        c.sigma[k] = std::sqrt(var) / kSqrt2;
      }
      const uint32_t pairs = (bw > 0 ? bw - 1 : 0) * bh;
      c.pairs = static_cast<float>(pairs);
      c.lag_mean = pairs != 0 ? rec[2 * sc] / c.pairs : 0.0f;
      c.gate_sigma = c.sigma[0];
      c.variance = var0;
      c.mean_diff = mean0;
      out.push_back(c);
    }
  }
  return out;
}

// The mean squared gradient of the two frames' average over a block's
// quadrants (record words 6 and 7 of each quadrant group), per gradient
// position; +inf for a block without positions or with a value that is not a
// number, so those rank last.
float gradient_energy(std::span<const float> stats, const TemporalGrid& grid,
                      const AcceptedBlock& b) {
  const float* rec = stats.data() + b.index * grid.record_len();
  float sum = 0.0f;
  uint32_t positions = 0;
  for (uint32_t q = 0; q < 4; ++q) {
    const uint32_t qw = quadrant_width(b.width, q), qh = quadrant_height(b.height, q);
    const uint32_t n = std::min(7u, saturating_sub(qw, 1)) * std::min(7u, saturating_sub(qh, 1));
    if (n == 0) continue;
    const float* w = rec + grid.group_start(q);
    sum += w[6] + w[7];
    positions += n;
  }
  const float energy = positions == 0 ? INFINITY : sum / static_cast<float>(positions);
  return std::isnan(energy) ? INFINITY : energy;
}

// The accepted blocks whose levels give the reading. A block can pass the
// static test and still have moved: the difference of a shifted texture has
// a mean near zero, so on a pan every candidate has moved and the gate, which
// is relative to the candidates' own levels, keeps picture motion as noise
// (a clean pan of a photograph read as 13 to 21 levels). Motion adds to the
// difference only where the picture has gradients, so where the records
// carry the quadrant gradients the levels come from the flattest eighth of
// the accepted blocks (at least eight of them): on a static clip that is the
// same noise, on a moving one the blocks with the least motion in them.
std::vector<const AcceptedBlock*> level_blocks(std::span<const float> stats,
                                               const TemporalGrid& grid,
                                               const std::vector<AcceptedBlock>& accepted,
                                               bool luma_fields) {
  std::vector<const AcceptedBlock*> out;
  out.reserve(accepted.size());
  for (const AcceptedBlock& b : accepted) out.push_back(&b);
  if (!luma_fields) return out;
  std::vector<std::pair<float, const AcceptedBlock*>> ranked;
  ranked.reserve(accepted.size());
  for (const AcceptedBlock& b : accepted) ranked.push_back({gradient_energy(stats, grid, b), &b});
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t keep = std::max((accepted.size() + kLevelShare - 1) / kLevelShare,
                               std::min(accepted.size(), kMinLevelBlocks));
  out.clear();
  for (size_t i = 0; i < keep; ++i) out.push_back(ranked[i].second);
  return out;
}

// The lag-1 correlation of an accepted block, clamped into [0, 1].
float block_correlation(const AcceptedBlock& b) {
  const float rho = (b.lag_mean - b.mean_diff * b.mean_diff) / b.variance;
  return std::clamp(rho, 0.0f, 1.0f);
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

Result<TemporalNoiseReading> temporal_noise_reading(std::span<const float> stats, uint32_t channels,
                                                    uint32_t stored_ch, uint32_t width,
                                                    uint32_t height, bool luma_fields,
                                                    std::optional<float> flat_texture_cut) {
  const TemporalGrid grid{width, height, stored_ch};
  if (grid.blocks() == 0) return TemporalNoiseReading{};
  if (channels > 3)
    return std::unexpected(
        broken_invariant("a temporal noise reading measures at most 3 channels"));
  if (stats.size() < grid.region_words()) {
    return std::unexpected(
        broken_invariant("the temporal statistics hold one record per 16x16 block of the frame"));
  }
  const std::vector<StaticGateCandidate> candidates = static_candidates(stats, grid, channels);
  auto gated = accepted_static_blocks(candidates);
  if (!gated) return std::unexpected(gated.error());
  if (!*gated) return TemporalNoiseReading{};
  const std::vector<AcceptedBlock>& accepted = **gated;

  std::vector<float> correlations;
  for (const AcceptedBlock& b : accepted) {
    if (b.pairs > 0.0f) correlations.push_back(block_correlation(b));
  }
  TemporalNoiseStats out;
  out.coverage = static_cast<float>(accepted.size()) / static_cast<float>(grid.blocks());
  if (out.coverage < kMinCoverage || correlations.empty()) return TemporalNoiseReading{};

  const std::vector<const AcceptedBlock*> measured =
      level_blocks(stats, grid, accepted, luma_fields);
  std::vector<float> levels;
  for (uint32_t c = 0; c < channels; ++c) {
    levels.clear();
    for (const AcceptedBlock* b : measured) levels.push_back(b->sigma[c]);
    if (auto ok = sort_ascending(levels); !ok) return std::unexpected(ok.error());
    out.sigma_median[c] = median_sorted(levels);
    out.sigma_p25[c] = percentile_sorted(levels, 0.25f);
  }
  if (auto ok = sort_ascending(correlations); !ok) return std::unexpected(ok.error());
  out.correlation = median_sorted(correlations);

  TemporalNoiseReading reading;
  reading.stats = out;
  if (luma_fields) {
    std::vector<CurveBlock> blocks;
    blocks.reserve(accepted.size());
    for (const AcceptedBlock& b : accepted) blocks.push_back({b.index, b.width, b.height});
    auto quarters = collect_curve_quarters(blocks, stats, stored_ch);
    if (!quarters) return std::unexpected(quarters.error());
    auto curve = build_noise_curve(*quarters, out.sigma_median[0]);
    if (!curve) return std::unexpected(curve.error());
    if (*curve) {
      auto classes = classify_quarters(stats, stored_ch, width, height, **curve, flat_texture_cut);
      if (!classes) return std::unexpected(classes.error());
      reading.classes = std::move(*classes);
      reading.curve = std::move(*curve);
    }
  }
  return reading;
}

}  // namespace lumivex::core::nlmeans::noise
