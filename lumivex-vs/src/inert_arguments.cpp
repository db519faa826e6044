#include "inert_arguments.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumivex::vs {
namespace {

using core::ChannelIntent;

// An argument as the script wrote it: name=value.
std::string written(std::string_view name, double value) {
  return fmt::format("{}={}", name, value);
}
std::string written(std::string_view name, int64_t value) {
  return fmt::format("{}={}", name, value);
}
std::string written(std::string_view name, bool value) {
  return fmt::format("{}={}", name, value ? 1 : 0);
}
std::string written(std::string_view name, const std::string& value) {
  return fmt::format("{}=\"{}\"", name, value);
}

// The planes a call denoises, as channel_mode says it.
std::string_view planes_of(ChannelIntent intent) {
  switch (intent) {
    case ChannelIntent::Luma:
      return "luma";
    case ChannelIntent::Chroma:
      return "chroma";
    case ChannelIntent::LumaChroma:
      return "lumachroma";
    case ChannelIntent::YuvFused:
      return "yuv";
  }
  return "";
}

// The channel_mode of the call as written, or its default.
std::string channel_mode_text(const RawParams& raw, ChannelIntent intent) {
  return raw.channel_mode ? written("channel_mode", *raw.channel_mode)
                          : fmt::format("channel_mode=\"{}\"", planes_of(intent));
}

bool denoises_luma(ChannelIntent intent) {
  return intent == ChannelIntent::Luma || intent == ChannelIntent::LumaChroma;
}
bool denoises_chroma(ChannelIntent intent) {
  return intent == ChannelIntent::Chroma || intent == ChannelIntent::LumaChroma;
}

// A per-plane value of the planes this call leaves as they are.
std::optional<std::string> unused_plane_value(const RawParams& raw, ChannelIntent intent,
                                              std::string_view luma_name,
                                              const std::optional<double>& luma,
                                              std::string_view chroma_name,
                                              const std::optional<double>& chroma) {
  if (chroma && !denoises_chroma(intent) && intent != ChannelIntent::YuvFused) {
    return fmt::format(
        "{} has no effect with {}, which leaves the chroma planes as they are. Remove {}, or set "
        "channel_mode=\"lumachroma\" to denoise every plane",
        written(chroma_name, *chroma), channel_mode_text(raw, intent), chroma_name);
  }
  if (luma && !denoises_luma(intent) && intent != ChannelIntent::YuvFused) {
    return fmt::format(
        "{} has no effect with {}, which leaves the luma plane as it is. Remove {}, or set "
        "channel_mode=\"lumachroma\" to denoise every plane",
        written(luma_name, *luma), channel_mode_text(raw, intent), luma_name);
  }
  return std::nullopt;
}

// A value of every plane that the per-plane values replace on each plane the
// call denoises.
std::optional<std::string> overridden_value(ChannelIntent intent, std::string_view name,
                                            const std::optional<double>& value,
                                            std::string_view luma_name,
                                            const std::optional<double>& luma,
                                            std::string_view chroma_name,
                                            const std::optional<double>& chroma) {
  if (!value || intent == ChannelIntent::YuvFused) return std::nullopt;
  const bool luma_covered = !denoises_luma(intent) || luma;
  const bool chroma_covered = !denoises_chroma(intent) || chroma;
  if (!luma_covered || !chroma_covered) return std::nullopt;
  std::string given;
  if (luma && denoises_luma(intent)) given = written(luma_name, *luma);
  if (chroma && denoises_chroma(intent)) {
    given += (given.empty() ? "" : " and ") + written(chroma_name, *chroma);
  }
  return fmt::format(
      "{} has no effect with {}, which set it for every plane this call denoises. Remove {}",
      written(name, *value), given, name);
}

// sigma replaces the measured noise level: nothing is measured.
std::optional<std::string> with_sigma(const RawParams& raw, std::string_view name,
                                      const std::string& argument, std::string_view what) {
  if (!raw.sigma) return std::nullopt;
  return fmt::format(
      "{} has no effect with {}, which replaces the noise level the filter measures, {}. Remove "
      "{} or sigma",
      argument, written("sigma", *raw.sigma), what, name);
}

// The preset's settings, all given.
std::optional<std::string> preset_overridden(const RawParams& raw, FilterKind kind) {
  if (!raw.preset) return std::nullopt;
  if (kind == FilterKind::Nl4d) {
    if (!raw.temporal_radius || !raw.spatial_radius) return std::nullopt;
    return fmt::format(
        "{} has no effect with temporal_radius and spatial_radius given, which are all it sets. "
        "Remove preset, or one of the two",
        written("preset", *raw.preset));
  }
  if (!raw.variant || !raw.temporal_radius || !raw.search_radius) return std::nullopt;
  return fmt::format(
      "{} has no effect with variant, temporal_radius and search_radius given, which are all it "
      "sets. Remove preset, or one of the three",
      written("preset", *raw.preset));
}

// What both filters refuse alike: a preset whose settings are all given, a
// value of every plane that the per-plane values replace, a per-plane value
// of a plane left as it is, and a scale of a noise level that is given.
std::optional<std::string> shared_refusal(const RawParams& raw, FilterKind kind,
                                          const core::PlaneOptions& o) {
  const bool nl4d = kind == FilterKind::Nl4d;
  if (auto text = preset_overridden(raw, kind)) return text;
  const std::string_view whole = nl4d ? "lambda_ht" : "strength";
  const std::string_view luma = nl4d ? "luma_lambda_ht" : "luma_strength";
  const std::string_view chroma = nl4d ? "chroma_lambda_ht" : "chroma_strength";
  const std::optional<double>& whole_value = nl4d ? raw.lambda_ht : raw.strength;
  const std::optional<double>& luma_value = nl4d ? raw.luma_lambda_ht : raw.luma_strength;
  const std::optional<double>& chroma_value = nl4d ? raw.chroma_lambda_ht : raw.chroma_strength;
  if (auto text =
          overridden_value(o.intent, whole, whole_value, luma, luma_value, chroma, chroma_value)) {
    return text;
  }
  if (auto text = unused_plane_value(raw, o.intent, luma, luma_value, chroma, chroma_value)) {
    return text;
  }
  // (The fast variant, which measures nothing, refused sigma_scale before.)
  if (raw.sigma_scale) {
    return with_sigma(raw, "sigma_scale", written("sigma_scale", *raw.sigma_scale),
                      "which sigma_scale multiplies");
  }
  return std::nullopt;
}

std::optional<std::string> nlmeans_refusal(const RawParams& raw, const core::PlaneOptions& o) {
  if (auto text = shared_refusal(raw, FilterKind::NlMeans, o)) return text;
  if (raw.motion_compensation && o.mode.temporal_radius() == 0) {
    const std::string spatial = raw.temporal_radius ? written("temporal_radius", int64_t{0})
                                                    : written("preset", *raw.preset);
    return fmt::format(
        "{} has no effect with {}, which filters each frame alone: there are no neighbour frames "
        "to align. Remove motion_compensation, or give temporal_radius of 1 or more",
        written("motion_compensation", *raw.motion_compensation), spatial);
  }
  return std::nullopt;
}

std::optional<std::string> nl4d_refusal(const RawParams& raw, const core::PlaneOptions& o) {
  const auto& nl4d = std::get<core::Nl4dOptions>(o.algorithm);
  if (auto text = shared_refusal(raw, FilterKind::Nl4d, o)) return text;
  if (raw.noise_map) {
    if (auto text = with_sigma(raw, "noise_map", written("noise_map", *raw.noise_map),
                               "from which the noise map is built")) {
      return text;
    }
  }
  // The factors of the noise map: luma's, then chroma's.
  const std::pair<std::string_view, const std::optional<double>&> factors[] = {
      {"flat_boost", raw.flat_boost},
      {"shadow_soften", raw.shadow_soften},
      {"flat_texture_cut", raw.flat_texture_cut},
      {"chroma_flat_boost", raw.chroma_flat_boost},
  };
  for (const auto& [name, value] : factors) {
    if (!value) continue;
    const std::string argument = written(name, *value);
    if (!nl4d.noise_map) {
      return fmt::format(
          "{} has no effect with noise_map=0, which turns off the noise map it is a factor of. "
          "Remove {}, or set noise_map=1",
          argument, name);
    }
    if (auto text = with_sigma(raw, name, argument, "from which the noise map is built")) {
      return text;
    }
    const bool chroma_factor = name == "chroma_flat_boost";
    if (chroma_factor && !denoises_chroma(o.intent)) {
      return fmt::format(
          "{} has no effect with {}, which has no chroma stream of its own: the flat chroma "
          "cells it boosts belong to the chroma planes denoised apart. Remove {}, or set "
          "channel_mode=\"lumachroma\"",
          argument, channel_mode_text(raw, o.intent), name);
    }
    if (!chroma_factor && !denoises_luma(o.intent) && o.intent != ChannelIntent::YuvFused) {
      return fmt::format(
          "{} has no effect with {}, which leaves the luma plane, whose noise map it is a factor "
          "of, as it is. Remove {}, or set channel_mode=\"lumachroma\"",
          argument, channel_mode_text(raw, o.intent), name);
    }
  }
  if (raw.flat_texture_cut && nl4d.flat_boost == 1.0f && nl4d.shadow_soften == 1.0f) {
    return fmt::format(
        "{} has no effect with flat_boost=1 and shadow_soften=1, which leave the luma noise map "
        "at 1 in every cell whatever the cut decides. Remove flat_texture_cut, or give "
        "flat_boost or shadow_soften another value",
        written("flat_texture_cut", *raw.flat_texture_cut));
  }
  return std::nullopt;
}

}  // namespace

Result<void> refuse_inert_arguments(const RawParams& raw, FilterKind kind,
                                    const core::PlaneOptions& options) {
  const auto text =
      kind == FilterKind::Nl4d ? nl4d_refusal(raw, options) : nlmeans_refusal(raw, options);
  if (text) return fail(*text);
  return {};
}

std::vector<std::string> inert_argument_warnings(const RawParams& raw, FilterKind kind,
                                                 const core::PlaneOptions& options) {
  std::vector<std::string> out;
  if (options.intent != ChannelIntent::YuvFused) return out;
  const bool nl4d = kind == FilterKind::Nl4d;
  const std::pair<std::string_view, const std::optional<double>&> per_plane[] = {
      {nl4d ? "luma_lambda_ht" : "luma_strength", nl4d ? raw.luma_lambda_ht : raw.luma_strength},
      {nl4d ? "chroma_lambda_ht" : "chroma_strength",
       nl4d ? raw.chroma_lambda_ht : raw.chroma_strength},
  };
  for (const auto& [name, value] : per_plane) {
    if (!value) continue;
    out.push_back(fmt::format(
        "{}: {} has no effect with channel_mode=\"yuv\", which denoises the three planes as one "
        "stream with {}. Give {} instead, or set channel_mode=\"lumachroma\" for a value per "
        "plane",
        nl4d ? "NL4D" : "NLMeans", written(name, *value), nl4d ? "lambda_ht" : "strength",
        nl4d ? "lambda_ht" : "strength"));
  }
  return out;
}

}  // namespace lumivex::vs
