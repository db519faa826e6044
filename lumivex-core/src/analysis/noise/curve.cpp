#include "analysis/noise/curve.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/noise/constants.hpp"
#include "analysis/noise/layout.hpp"
#include "analysis/noise/stats.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::nlmeans::noise {
namespace {

// Bin of a level: min(trunc(max(bins x level, 0)), bins - 1). The clamps come before
// the conversion, so a NaN or an infinite level never reaches it.
uint32_t level_bin(float level) {
  const float bins = static_cast<float>(kNoiseCurveBins);
  float v = std::fmax(bins * level, 0.0f);
  v = std::fmin(v, bins - 1.0f);
  return static_cast<uint32_t>(v);
}

}  // namespace

Result<std::vector<CurveQuarter>> collect_curve_quarters(std::span<const CurveBlock> blocks,
                                                         std::span<const float> stats,
                                                         uint32_t stored_ch) {
  const TemporalGrid layout{0, 0, stored_ch};
  const uint64_t r = layout.record_len();
  std::vector<CurveQuarter> samples;
  for (const CurveBlock& block : blocks) {
    if ((block.index + 1) * r > stats.size()) {
      return std::unexpected(
          broken_invariant("a temporal statistics record lies inside the slot's region"));
    }
    const float* rec = stats.data() + block.index * r;
    for (uint32_t q = 0; q < 4; ++q) {
      const uint32_t n = quadrant_width(block.width, q) * quadrant_height(block.height, q);
      if (n == 0) continue;
      const float* w = rec + layout.group_start(q);
      const float count = static_cast<float>(n);
      const float mean = w[0] / count;
      if (std::fabs(mean) >= kQuadrantMeanLimit) continue;
      const float sigma = std::sqrt(std::fmax(w[1] / count - mean * mean, 0.0f)) / kSqrt2;
      if (sigma <= kSigmaFloor) continue;
      samples.push_back(CurveQuarter{sigma, w[2] / count, w[3], w[4], w[5]});
    }
  }
  return samples;
}

Result<std::optional<NoiseCurve>> build_noise_curve(std::span<const CurveQuarter> samples,
                                                    float m0) {
  if (samples.empty()) return std::optional<NoiseCurve>();
  std::vector<float> sigmas;
  sigmas.reserve(samples.size());
  for (const CurveQuarter& s : samples) sigmas.push_back(s.sigma);
  if (auto ok = sort_ascending(sigmas); !ok) return std::unexpected(ok.error());
  NoiseCurve curve;
  curve.median_sigma = median_sorted(sigmas);
  if (!(curve.median_sigma > 0.0f)) return std::optional<NoiseCurve>();

  const float inv255 = 1.0f / 255.0f;
  const float texture_limit = std::max(0.5f * (m0 * m0), inv255 * inv255);
  std::array<std::vector<float>, kNoiseCurveBins> bins;
  for (const CurveQuarter& s : samples) {
    if (s.min_level >= kDarkLimit && s.texture <= texture_limit && s.max_level <= kBrightLimit) {
      bins[level_bin(s.level)].push_back(s.sigma);
    }
  }
  struct Populated {
    uint32_t index;
    float median;
  };
  std::vector<Populated> populated;
  for (uint32_t i = 0; i < bins.size(); ++i) {
    if (bins[i].size() < kMinBinSamples) continue;
    if (auto ok = sort_ascending(bins[i]); !ok) return std::unexpected(ok.error());
    populated.push_back({i, median_sorted(bins[i])});
  }
  if (populated.size() < 3) return std::optional<NoiseCurve>();

  for (uint32_t i = 0; i < kNoiseCurveBins; ++i) {
    float v;
    if (i <= populated.front().index) {
      v = populated.front().median;
    } else if (i >= populated.back().index) {
      v = populated.back().median;
    } else {
      const auto k = std::find_if(populated.begin(), populated.end(),
                                  [i](const Populated& p) { return p.index >= i; });
      if (k == populated.end() || k == populated.begin()) {
        return std::unexpected(
            broken_invariant("a populated bin lies at or above every interior index"));
      }
      const Populated& j = *(k - 1);
      const float t = static_cast<float>(i - j.index) / static_cast<float>(k->index - j.index);
      v = j.median + (k->median - j.median) * t;
    }
    curve.bins[i] = v / curve.median_sigma;
  }
  return std::optional<NoiseCurve>(curve);
}

}  // namespace lumivex::core::nlmeans::noise
