#include "argument_checks.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lumivex/core/parameter_rules.hpp"

namespace lumivex::vs {
namespace {

namespace rules = core::rules;

// A user's double as the engine's float, as plane_options_from narrows it.
float as_float(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (value > kLargest) return std::numeric_limits<float>::infinity();
  if (value < -kLargest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The engine's refusal with the argument in front, unless its text begins
// with the argument's own name already.
Result<void> named(std::string_view argument, Result<void> checked) {
  if (checked) return checked;
  const std::string& text = checked.error().message();
  if (text.starts_with(argument) && text.size() > argument.size() &&
      (text[argument.size()] == ' ' || text[argument.size()] == '=')) {
    return checked;
  }
  return fail(fmt::format("{}: {}", argument, text));
}

// The radii reached the engine as unsigned 32-bit values (plane_options_from
// refused the others).
uint32_t as_u32(int64_t value) { return static_cast<uint32_t>(value); }

Result<void> check_hq_strength(std::string_view argument, double value) {
  if (!(value > kLargestHqStrength)) return {};
  return fail(fmt::format(
      "{}={} is too large for variant=\"hq\", whose strength multiplies the noise level it "
      "measures (defaults 0.3 to 1.0; no test clip did best above 3), while variant=\"fast\" "
      "takes 8-bit code values. For a fixed strength of {} code values write variant=\"fast\" "
      "(or preset=\"veryfast\") with {}={}; to filter harder with \"hq\", give {} a value up "
      "to {}",
      argument, value, value, argument, value, argument, kLargestHqStrength));
}

// sigma and sigma_scale, which both filters take.
Result<void> check_noise_level(const RawParams& raw) {
  if (raw.sigma) {
    if (auto ok = named("sigma", rules::sigma_override(as_float(*raw.sigma))); !ok) return ok;
    if (*raw.sigma < kSmallestSigma) {
      return fail(fmt::format(
          "sigma must be at least {} (a hundredth of a 12-bit code value) and at most 1, got {}. "
          "sigma is the noise's standard deviation on the 0 to 1 scale of the samples: noise of "
          "10 code values at 8 bits is 10/255",
          kSmallestSigma, *raw.sigma));
    }
  }
  if (raw.sigma_scale) {
    return named("sigma_scale", rules::sigma_scale(as_float(*raw.sigma_scale)));
  }
  return {};
}

Result<void> check_nlmeans(const RawParams& raw, const core::PlaneOptions& options) {
  const bool hq = std::holds_alternative<core::NlmeansHqOptions>(options.algorithm);
  const std::pair<const char*, const std::optional<double>&> strengths[] = {
      {"strength", raw.strength},
      {"luma_strength", raw.luma_strength},
      {"chroma_strength", raw.chroma_strength},
  };
  for (const auto& [name, value] : strengths) {
    if (!value) continue;
    if (auto ok = named(name, rules::strength(as_float(*value))); !ok) return ok;
    if (hq) {
      if (auto ok = check_hq_strength(name, *value); !ok) return ok;
    }
  }
  if (auto ok = check_noise_level(raw); !ok) return ok;
  if (raw.temporal_radius) {
    if (auto ok = rules::temporal_radius(as_u32(*raw.temporal_radius)); !ok) return ok;
  }
  if (raw.search_radius) {
    if (auto ok = rules::search_radius(as_u32(*raw.search_radius)); !ok) return ok;
  }
  if (raw.patch_radius) {
    if (auto ok = rules::patch_radius(as_u32(*raw.patch_radius)); !ok) return ok;
  }
  const core::NlmeansOptions& nlm = hq ? std::get<core::NlmeansHqOptions>(options.algorithm).nlm
                                       : std::get<core::NlmeansOptions>(options.algorithm);
  const auto& prefilter = nlm.prefilter;
  const auto prefilter_named = [&](Result<void> checked) {
    return named(fmt::format("prefilter \"{}\"", *raw.prefilter), std::move(checked));
  };
  if (prefilter.kind == core::nlmeans::PrefilterMode::Kind::NlmSpatial) {
    if (auto ok = prefilter_named(rules::pilot_strength_scale(prefilter.strength_scale)); !ok) {
      return ok;
    }
    if (raw.patch_radius) {
      if (auto ok = named("patch_radius", rules::pilot_patch_radius(as_u32(*raw.patch_radius)));
          !ok) {
        return ok;
      }
    }
  }
  if (prefilter.kind == core::nlmeans::PrefilterMode::Kind::Bilateral) {
    if (auto ok = prefilter_named(rules::bilateral(prefilter.sigma_s, prefilter.sigma_r)); !ok) {
      // The tile's radius is what the text speaks of; the user writes S.
      if (std::ceil(2.0f * prefilter.sigma_s) > rules::kMaxBilateralRadius) {
        return fail(fmt::format("{}. Give a spatial sigma of at most {}", ok.error().message(),
                                rules::kMaxBilateralRadius / 2));
      }
      return ok;
    }
  }
  return {};
}

Result<void> check_nl4d(const RawParams& raw) {
  if (raw.temporal_radius) {
    const int64_t r = *raw.temporal_radius;
    if (r < 1 || r > rules::kMaxTemporalRadius) {
      return fail(fmt::format(
          "temporal_radius must be 1 to {}, got {}{}", rules::kMaxTemporalRadius, r,
          r == 0 ? ": NL4D groups patches along the motion of the frames on either side of each "
                   "frame. To filter every frame alone, use NLMeans"
                 : ""));
    }
  }
  if (auto ok = check_noise_level(raw); !ok) return ok;
  const std::pair<const char*, const std::optional<double>&> thresholds[] = {
      {"lambda_ht", raw.lambda_ht},
      {"luma_lambda_ht", raw.luma_lambda_ht},
      {"chroma_lambda_ht", raw.chroma_lambda_ht},
  };
  for (const auto& [name, value] : thresholds) {
    if (!value) continue;
    if (auto ok = named(name, rules::lambda_ht(as_float(*value))); !ok) return ok;
  }
  if (raw.lambda_ht_scale) {
    if (auto ok = rules::lambda_ht_scale(as_float(*raw.lambda_ht_scale)); !ok) return ok;
  }
  if (raw.spatial_radius) {
    if (auto ok = rules::spatial_radius(as_u32(*raw.spatial_radius)); !ok) return ok;
  }
  if (raw.refine) {
    if (auto ok = rules::refine(as_u32(*raw.refine)); !ok) return ok;
  }
  const std::pair<const char*, const std::optional<double>&> boosts[] = {
      {"flat_boost", raw.flat_boost},
      {"chroma_flat_boost", raw.chroma_flat_boost},
  };
  for (const auto& [name, value] : boosts) {
    if (!value) continue;
    if (auto ok = rules::boost(name, as_float(*value)); !ok) return ok;
  }
  if (raw.shadow_soften) {
    if (auto ok = rules::shadow_soften(as_float(*raw.shadow_soften)); !ok) return ok;
  }
  if (raw.flat_texture_cut) {
    if (auto ok = rules::flat_texture_cut(as_float(*raw.flat_texture_cut)); !ok) return ok;
  }
  return {};
}

}  // namespace

Result<void> check_arguments(const RawParams& raw, FilterKind kind,
                             const core::PlaneOptions& options) {
  return kind == FilterKind::Nl4d ? check_nl4d(raw) : check_nlmeans(raw, options);
}

}  // namespace lumivex::vs
