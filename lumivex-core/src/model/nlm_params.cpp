#include "model/nlm_params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "lumivex/core/parameter_rules.hpp"
#include "support/text_form.hpp"

namespace lumivex::core::model {
namespace {

// The block side of the confidence grid of streams without motion
// compensation.
constexpr uint32_t kConfidenceBlksize = 16;

bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

std::string msg(float v) { return format_f32_message(v); }

}  // namespace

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
  if (hq) {
    if (hq->sigma_override) {
      if (auto ok = rules::sigma_override(*hq->sigma_override); !ok) return ok;
    }
    if (!positive_finite(hq->thsad_scale)) {
      return fail(fmt::format(
          "hq thsad_scale must be finite and greater than 0, got {}. A thsad_scale of 0 "
          "collapses every block's confidence to zero no matter how well it matches",
          msg(hq->thsad_scale)));
    }
    if (auto ok = rules::sigma_scale(hq->sigma_scale); !ok) return ok;
  }
  if (prefilter.kind == nlmeans::PrefilterMode::Kind::NlmSpatial) {
    if (auto ok = rules::pilot_strength_scale(prefilter.strength_scale); !ok) return ok;
    if (auto ok = rules::pilot_patch_radius(patch_radius); !ok) return ok;
  }
  if (prefilter.kind == nlmeans::PrefilterMode::Kind::Bilateral) {
    if (auto ok = rules::bilateral(prefilter.sigma_s, prefilter.sigma_r); !ok) return ok;
  }
  if (auto ok = motion_compensation.validate(); !ok) return ok;
  if (hq) {
    // The block confidence divides by thsad^2 + e^2: a square that underflows
    // or overflows turns every confidence into NaN or 0.
    const uint32_t blksize =
        motion_compensation.is_none() ? kConfidenceBlksize : motion_compensation.mvtools.blksize;
    const float thsad = hq->thsad_scale * static_cast<float>(blksize * blksize) * 0.02f;
    if (!std::isnormal(thsad * thsad)) {
      return fail(fmt::format(
          "hq thsad_scale={} gives a block-matching threshold thsad={} (thsad_scale * blksize^2 * "
          "0.02 with blksize={}) whose square is not a finite, normal f32, which makes every "
          "block's confidence NaN or 0",
          msg(hq->thsad_scale), msg(thsad), blksize));
    }
  }
  return {};
}

float NlmParams::noise_offset_with(std::optional<std::span<const float>> sigmas) const {
  if (!hq || !sigmas || !hq->noise_floor) return 0.0f;
  const size_t count = std::min<size_t>(sigmas->size(), channels());
  float sum = 0.0f;
  for (size_t i = 0; i < count; ++i) sum += (*sigmas)[i] * (*sigmas)[i];
  const uint32_t side = 2 * patch_radius + 1;
  const float area = static_cast<float>(side * side);
  return area * (channel_factor(stream_kind) * sum);
}

float sigma_eff(std::span<const float> sigmas, nlmeans::StreamKind kind) {
  const uint32_t channels = stream_channels(kind);
  const size_t count = std::min<size_t>(sigmas.size(), channels);
  float sum = 0.0f;
  for (size_t i = 0; i < count; ++i) sum += sigmas[i] * sigmas[i];
  return std::sqrt(sum / static_cast<float>(channels));
}

float weight_normaliser(float h, uint32_t patch_radius) {
  const uint32_t side = 2 * patch_radius + 1;
  const float area = static_cast<float>(side * side);
  return 65025.0f / (3.0f * h * h * area);
}

}  // namespace lumivex::core::model
