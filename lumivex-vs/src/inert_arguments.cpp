#include "inert_arguments.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "arguments.hpp"
#include "as_written.hpp"
#include "lumivex/core/denoiser_options.hpp"

namespace lumivex::vs {
namespace {

using core::ChannelIntent;

// What the arguments of one call come to: the first refusal, and a warning
// for each argument that does nothing but harms nothing.
class Findings {
 public:
  void refuse(std::string text) {
    if (!refusal_) refusal_ = std::move(text);
  }
  void warn(std::string text) { warnings_.push_back(std::move(text)); }
  // A warning where the argument only repeats or turns off what the call
  // leaves off already, else a refusal: the script expects an effect it
  // would not get. `what` says why the argument does nothing; a refusal adds
  // "Remove <name><otherwise>" (", or set noise_map=1"), a warning
  // "Remove <name>" alone, since nothing else would give it an effect.
  void judge(bool harmless, const std::string& what, std::string_view name,
             std::string_view otherwise) {
    if (harmless) {
      warn(fmt::format("{}. Remove {}", what, name));
    } else {
      refuse(fmt::format("{}. Remove {}{}", what, name, otherwise));
    }
  }
  const std::optional<std::string>& refusal() const { return refusal_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::optional<std::string> refusal_;
  std::vector<std::string> warnings_;
};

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
  return written(&RawParams::channel_mode,
                 raw.channel_mode ? std::string_view(*raw.channel_mode) : planes_of(intent));
}

// The channel_mode that denoises every plane apart, as the advice writes it.
std::string every_plane() { return written(&RawParams::channel_mode, "lumachroma"); }

// " or sigma", for a refusal of an argument that sigma leaves without effect.
std::string or_sigma() { return fmt::format(" or {}", name_of(&RawParams::sigma)); }

bool denoises_luma(ChannelIntent intent) {
  return intent == ChannelIntent::Luma || intent == ChannelIntent::LumaChroma;
}
bool denoises_chroma(ChannelIntent intent) {
  return intent == ChannelIntent::Chroma || intent == ChannelIntent::LumaChroma;
}

// The value at which a factor of the noise map changes nothing (the flat
// texture cut at 1 turns its test off).
constexpr double kNeutralFactor = 1.0;

// A per-plane value of the planes this call leaves as they are.
void unused_plane_value(Findings& out, const RawParams& raw, ChannelIntent intent,
                        Field<double> luma, Field<double> chroma) {
  if (raw.*chroma && !denoises_chroma(intent) && intent != ChannelIntent::YuvFused) {
    out.refuse(fmt::format(
        "{} has no effect with {}, which leaves the chroma planes as they are. Remove {}, or set "
        "{} to denoise every plane",
        written(chroma, *(raw.*chroma)), channel_mode_text(raw, intent), name_of(chroma),
        every_plane()));
  }
  if (raw.*luma && !denoises_luma(intent) && intent != ChannelIntent::YuvFused) {
    out.refuse(fmt::format(
        "{} has no effect with {}, which leaves the luma plane as it is. Remove {}, or set {} to "
        "denoise every plane",
        written(luma, *(raw.*luma)), channel_mode_text(raw, intent), name_of(luma), every_plane()));
  }
}

// A value of every plane that the per-plane values replace on each plane the
// call denoises.
void overridden_value(Findings& out, const RawParams& raw, ChannelIntent intent,
                      Field<double> whole, Field<double> luma, Field<double> chroma) {
  if (!(raw.*whole) || intent == ChannelIntent::YuvFused) return;
  const bool luma_covered = !denoises_luma(intent) || raw.*luma;
  const bool chroma_covered = !denoises_chroma(intent) || raw.*chroma;
  if (!luma_covered || !chroma_covered) return;
  std::string given;
  if (raw.*luma && denoises_luma(intent)) given = written(luma, *(raw.*luma));
  if (raw.*chroma && denoises_chroma(intent)) {
    given += (given.empty() ? "" : " and ") + written(chroma, *(raw.*chroma));
  }
  out.refuse(fmt::format(
      "{} has no effect with {}, which set it for every plane this call denoises. Remove {}",
      written(whole, *(raw.*whole)), given, name_of(whole)));
}

// sigma replaces the measured noise level: nothing is measured.
std::optional<std::string> with_sigma(const RawParams& raw, const std::string& argument,
                                      std::string_view what) {
  if (!raw.sigma) return std::nullopt;
  return fmt::format(
      "{} has no effect with {}, which replaces the noise level the filter "
      "measures, {}",
      argument, written(&RawParams::sigma, *raw.sigma), what);
}

// The preset's settings, all given: the call runs as if it were not there.
void preset_overridden(Findings& out, const RawParams& raw, FilterKind kind) {
  if (!raw.preset) return;
  switch (kind) {
    case FilterKind::NlMeans:
      if (!raw.variant || !raw.temporal_radius || !raw.search_radius) return;
      out.warn(fmt::format(
          "{} has no effect with {}, {} and {} given, which are all it sets. Remove {}, or one of "
          "the three",
          written(&RawParams::preset, *raw.preset), name_of(&RawParams::variant),
          name_of(&RawParams::temporal_radius), name_of(&RawParams::search_radius),
          name_of(&RawParams::preset)));
      return;
    case FilterKind::Nl4d:
      if (!raw.temporal_radius || !raw.spatial_radius) return;
      out.warn(fmt::format(
          "{} has no effect with {} and {} given, which are all it sets. Remove {}, or one of "
          "the two",
          written(&RawParams::preset, *raw.preset), name_of(&RawParams::temporal_radius),
          name_of(&RawParams::spatial_radius), name_of(&RawParams::preset)));
      return;
  }
}

// The arguments that set a filter's strength: of every plane, of the luma,
// of the chroma.
struct StrengthArguments {
  Field<double> whole, luma, chroma;
};

StrengthArguments strength_arguments(FilterKind kind) {
  switch (kind) {
    case FilterKind::NlMeans:
      return {.whole = &RawParams::strength,
              .luma = &RawParams::luma_strength,
              .chroma = &RawParams::chroma_strength};
    case FilterKind::Nl4d:
      return {.whole = &RawParams::lambda_ht,
              .luma = &RawParams::luma_lambda_ht,
              .chroma = &RawParams::chroma_lambda_ht};
  }
  std::unreachable();
}

// What both filters judge alike: a preset whose settings are all given, a
// value of every plane that the per-plane values replace, a per-plane value
// of a plane left as it is, and a scale of a noise level that is given.
void shared_findings(Findings& out, const RawParams& raw, FilterKind kind,
                     const core::PlaneOptions& o) {
  preset_overridden(out, raw, kind);
  const StrengthArguments s = strength_arguments(kind);
  overridden_value(out, raw, o.intent, s.whole, s.luma, s.chroma);
  unused_plane_value(out, raw, o.intent, s.luma, s.chroma);
  // (The fast variant, which measures nothing, refused sigma_scale before.)
  if (raw.sigma_scale) {
    const std::string_view name = name_of(&RawParams::sigma_scale);
    if (auto text = with_sigma(raw, written(name, *raw.sigma_scale),
                               fmt::format("which {} multiplies", name))) {
      out.judge(*raw.sigma_scale == kNeutralFactor, *text, name, or_sigma());
    }
  }
}

// "fast" without strength: its default of 1.2 code values keeps every
// neighbour of a visibly noisy pixel out, and the clip comes back as it was.
void default_fast_strength(Findings& out, const RawParams& raw, const core::PlaneOptions& o) {
  if (raw.strength) return;
  std::string missing(name_of(&RawParams::strength));
  std::string_view planes;
  if (o.intent != ChannelIntent::YuvFused) {
    const bool luma_default = denoises_luma(o.intent) && !raw.luma_strength;
    const bool chroma_default = denoises_chroma(o.intent) && !raw.chroma_strength;
    if (!luma_default && !chroma_default) return;
    if (luma_default != chroma_default && (raw.luma_strength || raw.chroma_strength)) {
      missing += fmt::format(" or {}", name_of(luma_default ? &RawParams::luma_strength
                                                            : &RawParams::chroma_strength));
      planes = luma_default ? "the luma plane " : "the chroma planes ";
    }
  }
  const std::string trigger = raw.variant ? written(&RawParams::variant, *raw.variant)
                                          : written(&RawParams::preset, *raw.preset);
  out.warn(fmt::format(
      "{} without {} filters {}with the default strength of {} code values, which leaves a "
      "noisy clip nearly as it is. Give {} about 1.2 times the noise's standard deviation in "
      "8-bit code values spatially and about 0.9 times with neighbour frames, as in {} for "
      "noise of about 10 spatially",
      trigger, missing, planes, shown(core::kDefaultStrength), name_of(&RawParams::strength),
      written(&RawParams::strength, 12.0)));
}

void nlmeans_findings(Findings& out, const RawParams& raw, const core::PlaneOptions& o) {
  shared_findings(out, raw, FilterKind::NlMeans, o);
  if (raw.motion_compensation && o.mode.temporal_radius() == 0) {
    const std::string spatial = raw.temporal_radius
                                    ? written(&RawParams::temporal_radius, int64_t{0})
                                    : written(&RawParams::preset, *raw.preset);
    out.judge(
        !*raw.motion_compensation,
        fmt::format("{} has no effect with {}, which filters each frame alone: there are "
                    "no neighbour frames to align",
                    written(&RawParams::motion_compensation, *raw.motion_compensation), spatial),
        name_of(&RawParams::motion_compensation),
        fmt::format(", or give {} of 1 or more", name_of(&RawParams::temporal_radius)));
  }
  if (std::holds_alternative<core::NlmeansOptions>(o.algorithm)) {
    default_fast_strength(out, raw, o);
  }
  if (raw.prefilter && raw.prefilter->empty()) {
    out.warn(fmt::format(
        "{} names no prefilter, so the call runs without one. Remove {}, or name one, as in {}",
        written(&RawParams::prefilter, *raw.prefilter), name_of(&RawParams::prefilter),
        written(&RawParams::prefilter, "bilateral:1.5,0.05")));
  }
}

// A factor of the noise map where the map is not built, not used or not the
// plane's: harmless at its neutral value, refused at any other.
void map_factor(Findings& out, const RawParams& raw, const core::PlaneOptions& o,
                Field<double> factor, double value) {
  const auto& nl4d = std::get<core::Nl4dOptions>(o.algorithm);
  const std::string_view name = name_of(factor);
  const std::string argument = written(name, value);
  const bool neutral = value == kNeutralFactor;
  if (!nl4d.noise_map) {
    out.judge(neutral,
              fmt::format("{} has no effect with {}, which turns off the noise map it is a "
                          "factor of",
                          argument, written(&RawParams::noise_map, false)),
              name, fmt::format(", or set {}", written(&RawParams::noise_map, true)));
    return;
  }
  if (auto text = with_sigma(raw, argument, "from which the noise map is built")) {
    out.judge(neutral, *text, name, or_sigma());
    return;
  }
  const bool chroma_factor = factor == &RawParams::chroma_flat_boost;
  if (chroma_factor && !denoises_chroma(o.intent)) {
    out.judge(neutral,
              fmt::format("{} has no effect with {}, which has no chroma stream of its own: the "
                          "flat chroma cells it boosts belong to the chroma planes denoised apart",
                          argument, channel_mode_text(raw, o.intent)),
              name, fmt::format(", or set {}", every_plane()));
    return;
  }
  if (!chroma_factor && !denoises_luma(o.intent) && o.intent != ChannelIntent::YuvFused) {
    out.judge(neutral,
              fmt::format("{} has no effect with {}, which leaves the luma plane, whose noise map "
                          "it is a factor of, as it is",
                          argument, channel_mode_text(raw, o.intent)),
              name, fmt::format(", or set {}", every_plane()));
    return;
  }
  if (factor == &RawParams::flat_texture_cut && nl4d.flat_boost == 1.0f &&
      nl4d.shadow_soften == 1.0f) {
    out.judge(neutral,
              fmt::format("{} has no effect with {} and {}, which leave the luma noise map at 1 "
                          "in every cell whatever the cut decides",
                          argument, written(&RawParams::flat_boost, kNeutralFactor),
                          written(&RawParams::shadow_soften, kNeutralFactor)),
              name,
              fmt::format(", or give {} or {} another value", name_of(&RawParams::flat_boost),
                          name_of(&RawParams::shadow_soften)));
  }
}

void nl4d_findings(Findings& out, const RawParams& raw, const core::PlaneOptions& o) {
  shared_findings(out, raw, FilterKind::Nl4d, o);
  if (raw.noise_map) {
    if (auto text = with_sigma(raw, written(&RawParams::noise_map, *raw.noise_map),
                               "from which the noise map is built")) {
      // noise_map=0 turns off what sigma leaves off already.
      out.judge(!*raw.noise_map, *text, name_of(&RawParams::noise_map), or_sigma());
    }
  }
  // The factors of the noise map: luma's, then chroma's.
  for (const Field<double> factor : {&RawParams::flat_boost, &RawParams::shadow_soften,
                                     &RawParams::flat_texture_cut, &RawParams::chroma_flat_boost}) {
    if (raw.*factor) map_factor(out, raw, o, factor, *(raw.*factor));
  }
}

// A per-plane value with channel_mode="yuv" has always been taken: its one
// stream takes none.
void fused_per_plane_values(Findings& out, const RawParams& raw, FilterKind kind,
                            const core::PlaneOptions& o) {
  if (o.intent != ChannelIntent::YuvFused) return;
  const StrengthArguments s = strength_arguments(kind);
  for (const Field<double> per_plane : {s.luma, s.chroma}) {
    if (!(raw.*per_plane)) continue;
    out.warn(fmt::format(
        "{} has no effect with {}, which denoises the three planes as one stream with {}. Give {} "
        "instead, or set {} for a value per plane",
        written(per_plane, *(raw.*per_plane)), written(&RawParams::channel_mode, "yuv"),
        name_of(s.whole), name_of(s.whole), every_plane()));
  }
}

Findings findings(const RawParams& raw, FilterKind kind, const core::PlaneOptions& options) {
  Findings out;
  switch (kind) {
    case FilterKind::NlMeans:
      nlmeans_findings(out, raw, options);
      break;
    case FilterKind::Nl4d:
      nl4d_findings(out, raw, options);
      break;
  }
  fused_per_plane_values(out, raw, kind, options);
  return out;
}

}  // namespace

Result<void> refuse_inert_arguments(const RawParams& raw, FilterKind kind,
                                    const core::PlaneOptions& options) {
  const Findings found = findings(raw, kind, options);
  if (found.refusal()) return fail(*found.refusal());
  return {};
}

std::vector<std::string> inert_argument_warnings(const RawParams& raw, FilterKind kind,
                                                 const core::PlaneOptions& options) {
  std::vector<std::string> out;
  const std::string_view filter = filter_name(kind);
  const Findings found = findings(raw, kind, options);
  for (const std::string& warning : found.warnings()) {
    out.push_back(fmt::format("{}: {}", filter, warning));
  }
  return out;
}

}  // namespace lumivex::vs
