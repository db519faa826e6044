/*
 * Derives the filtering strength h a stream starts with, refuses settings whose weights would not
 * be finite, and sets the floor of the centre weight. The check tests the starting h, then the
 * lowest h automatic strength can reach, then the pilot's normaliser, and stops at the first
 * failure.
 */
#include "streams/nlmeans/strength.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/noise/estimator.hpp"
#include "kernels/nlmeans/nlm_finish.hpp"

namespace lumivex::core::streams::nlmeans {
namespace {

using model::NlmParams;

// With automatic strength h follows the measured noise, which the noise
// model never lets fall below its floor: the smallest h a stream can reach.
std::optional<float> smallest_automatic_strength(const NlmParams& p) {
  // `hq` is dereferenced only once auto_noise() holds, so that must imply `hq` is set.
  if (!p.auto_noise() || !p.hq->auto_strength) return std::nullopt;
  return analysis::noise::NoiseEstimator::kFloor * p.strength * 255.0f;
}

}  // namespace

float initial_strength(const NlmParams& p) { return initial_strength(p, p.strength); }

// Only automatic strength with a given sigma scales by the noise: sigma 0.02 and strength 1.5 give
// h = 0.02 * 1.5 * 255 = 7.65. Automatic strength without a sigma starts from the plain strength.
float initial_strength(const NlmParams& p, float strength) {
  if (p.hq && p.hq->auto_strength && p.hq->sigma_override) {
    return *p.hq->sigma_override * strength * 255.0f;
  }
  return strength;
}

Result<void> check_weight_normalisers(const NlmParams& params) {
  // A strength or sigma so small that h^2 underflows makes the normaliser
  // infinite, and infinity times a zero distance turns every weight into NaN.
  const float h = initial_strength(params);
  const float h2_inv_norm = model::weight_normaliser(h, params.patch_radius);
  if (!std::isfinite(h2_inv_norm)) {
    return fail(fmt::format(
        "strength={} gives a filtering strength h={} whose weight normaliser 65025 / (3 * h * h "
        "* (2 * patch_radius + 1)^2) with patch_radius={} is not finite in f32, which makes "
        "every patch weight NaN",
        params.strength, h, params.patch_radius));
  }
  // The starting h may be the plain strength, well above what a quiet clip later yields, so the
  // lowest h needs its own test.
  if (const auto lowest = smallest_automatic_strength(params)) {
    if (!std::isfinite(model::weight_normaliser(*lowest, params.patch_radius))) {
      return fail(fmt::format(
          "strength={} gives, at the lowest noise level the measurement reports (0.1/255), a "
          "filtering strength h={} whose weight normaliser 65025 / (3 * h * h * (2 * "
          "patch_radius + 1)^2) with patch_radius={} is not finite in f32, which makes every "
          "patch weight NaN",
          params.strength, *lowest, params.patch_radius));
    }
  }
  const auto& prefilter = params.prefilter;
  if (prefilter.kind == core::settings::PrefilterMode::Kind::NlmSpatial) {
    // The normaliser goes with 1 / h^2, so scaling h by 0.5 makes it four times as large. A scale
    // of zero gives a non-finite value and is refused here.
    const float pilot = h2_inv_norm / (prefilter.strength_scale * prefilter.strength_scale);
    if (!std::isfinite(pilot)) {
      return fail(fmt::format(
          "nlm pilot strength_scale={} with strength={} gives a pilot weight normaliser that is "
          "not finite in f32, which makes every pilot weight NaN",
          prefilter.strength_scale, params.strength));
    }
  }

  return {};
}

// The fixed floor applies with `hq` set, without temporal neighbours, or without match levels.
// Otherwise the floor is the weight a patch at the match distance would get, times a share.
float centre_floor(const model::NlmParams& params, float h2_inv_norm,
                   const std::optional<std::array<float, 3>>& match_levels) {
  if (params.hq || params.temporal_radius == 0 || !match_levels) {
    return kernels::nlmeans::kCentreFloor;
  }
  const float distance =
      model::match_distance(*match_levels, params.stream_kind, params.patch_radius);
  // A zero distance gives the full share; a product of 1 gives about 0.37 of it. The lower bound
  // keeps the floor from vanishing when the exponential underflows.
  return std::max(kTemporalCentreShare * std::exp(-(distance * h2_inv_norm)), kTemporalCentreLeast);
}

}  // namespace lumivex::core::streams::nlmeans
