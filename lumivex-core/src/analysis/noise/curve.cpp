/*
 * Turns the matched statistics of accepted blocks into a curve of noise against brightness, in two
 * steps that the caller runs in order. collect_curve_quarters reduces a block's record to at most
 * four quadrant samples; build_noise_curve sorts these by level, takes a median per bin and fills
 * the gaps between bins. Both can write to one CurveReport: the first only adds to its counters,
 * the second also sets the stop rule, the median and the populated bins.
 */
#include "analysis/noise/curve.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/noise/constants.hpp"
#include "analysis/noise/layout.hpp"
#include "analysis/noise/stats.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::analysis::noise {
namespace {

// Bin of a level: min(trunc(max(bins x level, 0)), bins - 1). The clamps come before
// the conversion, so a NaN or an infinite level never reaches it.
uint32_t level_bin(float level) {
  const float bins = static_cast<float>(kNoiseCurveBins);
  // fmax returns its other operand when one is NaN, so a NaN level lands in bin 0. A level of 0.5
  // gives bin 8; 1.0 gives 16, which the next clamp brings down to 15.
  float v = std::fmax(bins * level, 0.0f);
  v = std::fmin(v, bins - 1.0f);
  return static_cast<uint32_t>(v);
}

}  // namespace

Result<std::vector<CurveQuarter>> collect_curve_quarters(std::span<const uint64_t> blocks,
                                                         std::span<const float> matched,
                                                         uint32_t stored_ch, CurveReport* report,
                                                         std::span<const float> bounds) {
  CurveReport ignored;
  CurveReport& counts = report != nullptr ? *report : ignored;
  const MatchedGrid layout{.blocks = TemporalGrid{.width = 0, .height = 0, .stored_ch = stored_ch}};
  const uint64_t r = layout.record_len();
  if (!bounds.empty() && bounds.size() != blocks.size()) {
    return std::unexpected(broken_invariant("a curve's block bounds are one per block"));
  }
  std::vector<CurveQuarter> samples;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const uint64_t block = blocks[i];
    if ((block + 1) * r > matched.size()) {
      return std::unexpected(
          broken_invariant("a temporal statistics record lies inside the slot's region"));
    }
    counts.blocks += 1;
    const float* rec = matched.data() + block * r;
    for (uint32_t q = 0; q < 4; ++q) {
      const float* w = rec + layout.quadrant_start(q);
      const float n = w[5];
      // A quadrant without measured samples would divide by zero below; it is skipped and enters
      // no counter.
      if (!(n > 0.0f)) continue;
      // The bound is tested before the mean, so a quadrant that fails both counts as unconfirmed,
      // not as moved. The negated comparison also rejects a NaN.
      if (!bounds.empty() && !(w[1] / n <= bounds[i])) {
        counts.unconfirmed += 1;
        continue;
      }
      const float mean = w[0] / n;
      // Rounding can put the mean square just below the squared mean, and the root of a negative
      // variance would be NaN, hence the floor at 0. In units of 1/255, 64 samples with mean 2 and
      // variance 16 give 4 x 64 = 256 against 16 x 16 = 256 in the next test, so the quadrant
      // stays.
      const float var = std::fmax(w[1] / n - mean * mean, 0.0f);
      // Something in the quadrant moved apart from its block: its mean
      // difference lies beyond four standard errors of its own noise.
      if ((mean * mean) * n > kMovedErrors * var || std::isnan(mean)) {
        counts.moved += 1;
        continue;
      }
      const float sigma = std::sqrt(var) / kSqrt2;
      if (!(sigma > kSigmaFloor)) {
        counts.quiet += 1;
        continue;
      }
      samples.push_back(
          CurveQuarter{.sigma = sigma, .level = w[2] / n, .min_level = w[3], .max_level = w[4]});
      counts.samples += 1;
    }
  }
  return samples;
}

Result<std::optional<NoiseCurve>> build_noise_curve(std::span<const CurveQuarter> samples,
                                                    CurveReport* report) {
  CurveReport ignored;
  CurveReport& counts = report != nullptr ? *report : ignored;
  counts.stop = CurveStop::kNoSamples;
  if (samples.empty()) return std::optional<NoiseCurve>();
  std::vector<float> sigmas;
  sigmas.reserve(samples.size());
  for (const CurveQuarter& s : samples) sigmas.push_back(s.sigma);
  if (auto ok = sort_ascending(sigmas); !ok) return std::unexpected(ok.error());
  NoiseCurve curve;
  curve.median_sigma = median_sorted(sigmas);
  counts.median = curve.median_sigma;
  // The median divides every bin of the curve, so it must be above 0. It spans all samples, also
  // the dark and bright ones that enter no bin.
  if (!(curve.median_sigma > 0.0f)) {
    counts.stop = CurveStop::kNoMedian;
    return std::optional<NoiseCurve>();
  }

  std::array<std::vector<float>, kNoiseCurveBins> bins;
  for (const CurveQuarter& s : samples) {
    if (!(s.min_level >= kDarkLimit)) {
      counts.dark += 1;
    } else if (!(s.max_level <= kBrightLimit)) {
      counts.bright += 1;
    } else {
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
    // Bins are visited in ascending order, which leaves populated sorted by index; the search for
    // a neighbour below relies on that.
    populated.push_back({.index = i, .median = median_sorted(bins[i])});
  }
  counts.populated = static_cast<uint32_t>(populated.size());
  if (populated.size() < 3) {
    counts.stop = CurveStop::kTooFewBins;
    return std::optional<NoiseCurve>();
  }

  // Bins outside the populated range hold the nearest end's median; those inside are interpolated.
  // Between medians of 0.010 at bin 2 and 0.018 at bin 6, bin 3 has t = 1/4 and reads 0.012. A
  // populated interior bin finds itself as k, so t is 1 and it gets its own median.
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
  counts.stop = CurveStop::kBuilt;
  return std::optional<NoiseCurve>(curve);
}

}  // namespace lumivex::core::analysis::noise
