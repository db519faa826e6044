/*
 * Checks the parameters of an NL-means stream, reduces them to the record its services take, and
 * computes the noise and weight quantities its filtering uses. Validation builds that same
 * services record first, so the noise settings it tests are the ones the services would receive,
 * including those filled in for the fast variant. The free functions at the end work on plain
 * sigmas and radii and hold no state.
 */
#include "model/nlm_params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "lumivex/core/parameter_rules.hpp"
#include "support/text_form.hpp"

namespace lumivex::core::model {
namespace {

std::string msg(float v) { return format_f32_message(v); }

}  // namespace

ServiceParams NlmParams::services() const {
  ServiceParams s;
  s.temporal_radius = temporal_radius;
  s.stream_kind = stream_kind;
  // A prefilter that keeps_guide turns down reaches the services as None, so has_guide() is then
  // false there.
  s.guide = keeps_guide() ? prefilter.kind : settings::PrefilterMode::Kind::None;
  s.motion_compensation = motion_compensation;
  s.candidate_reach = search_radius;
  s.motion_still_window = true;
  // The hq variant's strength and noise offset follow its levels; the fast
  // variant reads only its centre's weight from them.
  s.noise_from_matches = hq.has_value();
  // Settings from hq win at any radius. Without hq, only a temporal window gets a noise record; a
  // fast stream of radius 0 leaves it empty, and its auto_noise() is false.
  if (hq) {
    s.noise = ServiceNoise{.sigma_override = hq->sigma_override,
                           .temporal_confidence = hq->temporal_confidence,
                           .thsad_scale = hq->thsad_scale,
                           .sigma_scale = hq->sigma_scale,
                           .windowed_noise_estimation = hq->windowed_noise_estimation};
  } else if (temporal_radius > 0) {
    // The fast variant's temporal window reads the noise its centre weight
    // follows (streams/nlmeans/strength.hpp, centre_floor), from the window
    // alone; nothing else of the variant follows it but the motion search's
    // floor, which also takes the frame's spatial level.
    s.noise = ServiceNoise{.sigma_override = std::nullopt,
                           .temporal_confidence = false,
                           .thsad_scale = 1.0f,
                           .sigma_scale = 1.0f,
                           .windowed_noise_estimation = true,
                           .centre_weight_only = !motion_compensation.active(temporal_radius)};
  }
  return s;
}

bool NlmParams::keeps_guide() const {
  if (prefilter.kind == settings::PrefilterMode::Kind::NlmSpatial && temporal_radius > 0) {
    return false;
  }
  return prefilter.needs_guide();
}

Result<void> NlmParams::validate() const {
  if (auto ok = rules::patch_radius(patch_radius); !ok) return ok;
  if (auto ok = rules::search_radius(search_radius); !ok) return ok;
  if (auto ok = rules::temporal_radius(temporal_radius); !ok) return ok;
  if (auto ok = rules::strength(strength); !ok) return ok;
  // -0.0 compares equal to 0 and is accepted.
  if (!std::isfinite(self_weight) || self_weight < 0.0f) {
    return fail(
        fmt::format("self_weight must be finite and 0 or greater, got {}", msg(self_weight)));
  }
  const ServiceParams own = services();
  if (own.noise) {
    if (auto ok = check_noise_settings(*own.noise); !ok) return ok;
  }
  // Reads the prefilter itself rather than the services' guide, so the pilot's limits hold in a
  // temporal window too, where no guide is kept.
  if (prefilter.kind == settings::PrefilterMode::Kind::NlmSpatial) {
    if (auto ok = rules::pilot_strength_scale(prefilter.strength_scale); !ok) return ok;
    if (auto ok = rules::pilot_patch_radius(patch_radius); !ok) return ok;
  }
  if (prefilter.kind == settings::PrefilterMode::Kind::Bilateral) {
    if (auto ok = rules::bilateral(prefilter.sigma_s, prefilter.sigma_r); !ok) return ok;
  }
  // Runs before the block threshold, so motion settings that break their own rules are reported as
  // such and not through a threshold computed from their blksize.
  if (auto ok = motion_compensation.validate(); !ok) return ok;
  if (own.noise) return check_block_threshold(*own.noise, motion_compensation);
  return {};
}

// Testing hq first keeps the noise_floor read from touching an empty optional.
float NlmParams::noise_offset_with(std::optional<std::span<const float>> sigmas) const {
  if (!hq || !sigmas || !hq->noise_floor) return 0.0f;
  return match_distance(*sigmas, stream_kind, patch_radius);
}

float match_distance(std::span<const float> sigmas, settings::StreamKind kind,
                     uint32_t patch_radius) {
  // Surplus sigmas are ignored and missing ones add nothing, so an empty span gives a distance of
  // 0.
  const size_t count = std::min<size_t>(sigmas.size(), stream_channels(kind));
  float sum = 0.0f;
  for (size_t i = 0; i < count; ++i) sum += sigmas[i] * sigmas[i];
  const uint32_t side = 2 * patch_radius + 1;
  const float area = static_cast<float>(side * side);
  // One sigma of 0.02 at patch radius 4 gives 81 x 0.0004 = 0.0324, times the channel factor.
  return area * (channel_factor(kind) * sum);
}

float sigma_eff(std::span<const float> sigmas, settings::StreamKind kind) {
  const uint32_t channels = stream_channels(kind);
  const size_t count = std::min<size_t>(sigmas.size(), channels);
  float sum = 0.0f;
  for (size_t i = 0; i < count; ++i) sum += sigmas[i] * sigmas[i];
  // Divides by the stream's channels, not by the sigmas supplied, so a missing sigma counts as 0:
  // a single 0.03 for three channels gives sqrt(0.0009 / 3), about 0.0173.
  return std::sqrt(sum / static_cast<float>(channels));
}

// Needs h above 0, which rules::strength ensures for a validated strength, since 0 would make the
// result infinite. With h = 1 and patch radius 4 the area is 81 and the result 65025 / 243, about
// 267.6.
float weight_normaliser(float h, uint32_t patch_radius) {
  const uint32_t side = 2 * patch_radius + 1;
  const float area = static_cast<float>(side * side);
  return 65025.0f / (3.0f * h * h * area);
}

}  // namespace lumivex::core::model
