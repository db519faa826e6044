#include "inert_arguments.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "as_written.hpp"

namespace lumivex::vs {
namespace {

using core::ChannelIntent;

// The engine's NL-means strength when none is given, in 8-bit code values.
constexpr double kDefaultFastStrength = 1.2;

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
  return raw.channel_mode ? written("channel_mode", *raw.channel_mode)
                          : fmt::format("channel_mode=\"{}\"", planes_of(intent));
}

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
                        std::string_view luma_name, const std::optional<double>& luma,
                        std::string_view chroma_name, const std::optional<double>& chroma) {
  if (chroma && !denoises_chroma(intent) && intent != ChannelIntent::YuvFused) {
    out.refuse(fmt::format(
        "{} has no effect with {}, which leaves the chroma planes as they are. Remove {}, or set "
        "channel_mode=\"lumachroma\" to denoise every plane",
        written(chroma_name, *chroma), channel_mode_text(raw, intent), chroma_name));
  }
  if (luma && !denoises_luma(intent) && intent != ChannelIntent::YuvFused) {
    out.refuse(fmt::format(
        "{} has no effect with {}, which leaves the luma plane as it is. Remove {}, or set "
        "channel_mode=\"lumachroma\" to denoise every plane",
        written(luma_name, *luma), channel_mode_text(raw, intent), luma_name));
  }
}

// A value of every plane that the per-plane values replace on each plane the
// call denoises.
void overridden_value(Findings& out, ChannelIntent intent, std::string_view name,
                      const std::optional<double>& value, std::string_view luma_name,
                      const std::optional<double>& luma, std::string_view chroma_name,
                      const std::optional<double>& chroma) {
  if (!value || intent == ChannelIntent::YuvFused) return;
  const bool luma_covered = !denoises_luma(intent) || luma;
  const bool chroma_covered = !denoises_chroma(intent) || chroma;
  if (!luma_covered || !chroma_covered) return;
  std::string given;
  if (luma && denoises_luma(intent)) given = written(luma_name, *luma);
  if (chroma && denoises_chroma(intent)) {
    given += (given.empty() ? "" : " and ") + written(chroma_name, *chroma);
  }
  out.refuse(fmt::format(
      "{} has no effect with {}, which set it for every plane this call denoises. Remove {}",
      written(name, *value), given, name));
}

// sigma replaces the measured noise level: nothing is measured.
std::optional<std::string> with_sigma(const RawParams& raw, const std::string& argument,
                                      std::string_view what) {
  if (!raw.sigma) return std::nullopt;
  return fmt::format(
      "{} has no effect with {}, which replaces the noise level the filter "
      "measures, {}",
      argument, written("sigma", *raw.sigma), what);
}

// The preset's settings, all given: the call runs as if it were not there.
void preset_overridden(Findings& out, const RawParams& raw, FilterKind kind) {
  if (!raw.preset) return;
  switch (kind) {
    case FilterKind::NlMeans:
      if (!raw.variant || !raw.temporal_radius || !raw.search_radius) return;
      out.warn(fmt::format(
          "{} has no effect with variant, temporal_radius and search_radius given, which are all "
          "it sets. Remove preset, or one of the three",
          written("preset", *raw.preset)));
      return;
    case FilterKind::Nl4d:
      if (!raw.temporal_radius || !raw.spatial_radius) return;
      out.warn(fmt::format(
          "{} has no effect with temporal_radius and spatial_radius given, which are all it "
          "sets. Remove preset, or one of the two",
          written("preset", *raw.preset)));
      return;
  }
}

// The arguments that set a filter's strength: of every plane, of the luma,
// of the chroma.
struct StrengthArguments {
  std::string_view whole, luma, chroma;
  std::optional<double> RawParams::*whole_value;
  std::optional<double> RawParams::*luma_value;
  std::optional<double> RawParams::*chroma_value;
};

StrengthArguments strength_arguments(FilterKind kind) {
  switch (kind) {
    case FilterKind::NlMeans:
      return {.whole = "strength",
              .luma = "luma_strength",
              .chroma = "chroma_strength",
              .whole_value = &RawParams::strength,
              .luma_value = &RawParams::luma_strength,
              .chroma_value = &RawParams::chroma_strength};
    case FilterKind::Nl4d:
      return {.whole = "lambda_ht",
              .luma = "luma_lambda_ht",
              .chroma = "chroma_lambda_ht",
              .whole_value = &RawParams::lambda_ht,
              .luma_value = &RawParams::luma_lambda_ht,
              .chroma_value = &RawParams::chroma_lambda_ht};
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
  const std::string_view whole = s.whole;
  const std::string_view luma = s.luma;
  const std::string_view chroma = s.chroma;
  const std::optional<double>& whole_value = raw.*s.whole_value;
  const std::optional<double>& luma_value = raw.*s.luma_value;
  const std::optional<double>& chroma_value = raw.*s.chroma_value;
  overridden_value(out, o.intent, whole, whole_value, luma, luma_value, chroma, chroma_value);
  unused_plane_value(out, raw, o.intent, luma, luma_value, chroma, chroma_value);
  // (The fast variant, which measures nothing, refused sigma_scale before.)
  if (raw.sigma_scale) {
    if (auto text = with_sigma(raw, written("sigma_scale", *raw.sigma_scale),
                               "which sigma_scale multiplies")) {
      out.judge(*raw.sigma_scale == kNeutralFactor, *text, "sigma_scale", " or sigma");
    }
  }
}

// "fast" without strength: its default of 1.2 code values keeps every
// neighbour of a visibly noisy pixel out, and the clip comes back as it was.
void default_fast_strength(Findings& out, const RawParams& raw, const core::PlaneOptions& o) {
  if (raw.strength) return;
  std::string missing = "strength";
  std::string_view planes;
  if (o.intent != ChannelIntent::YuvFused) {
    const bool luma_default = denoises_luma(o.intent) && !raw.luma_strength;
    const bool chroma_default = denoises_chroma(o.intent) && !raw.chroma_strength;
    if (!luma_default && !chroma_default) return;
    if (luma_default != chroma_default && (raw.luma_strength || raw.chroma_strength)) {
      missing += luma_default ? " or luma_strength" : " or chroma_strength";
      planes = luma_default ? "the luma plane " : "the chroma planes ";
    }
  }
  const std::string trigger =
      raw.variant ? written("variant", *raw.variant) : written("preset", *raw.preset);
  out.warn(fmt::format(
      "{} without {} filters {}with the default strength of {} code values, which leaves a "
      "noisy clip nearly as it is. Give strength about 1.5 times the noise's standard deviation "
      "in 8-bit code values, as in strength=15 for noise of about 10",
      trigger, missing, planes, shown(kDefaultFastStrength)));
}

void nlmeans_findings(Findings& out, const RawParams& raw, const core::PlaneOptions& o) {
  shared_findings(out, raw, FilterKind::NlMeans, o);
  if (raw.motion_compensation && o.mode.temporal_radius() == 0) {
    const std::string spatial = raw.temporal_radius ? written("temporal_radius", int64_t{0})
                                                    : written("preset", *raw.preset);
    out.judge(!*raw.motion_compensation,
              fmt::format("{} has no effect with {}, which filters each frame alone: there are "
                          "no neighbour frames to align",
                          written("motion_compensation", *raw.motion_compensation), spatial),
              "motion_compensation", ", or give temporal_radius of 1 or more");
  }
  if (std::holds_alternative<core::NlmeansOptions>(o.algorithm)) {
    default_fast_strength(out, raw, o);
  }
  if (raw.prefilter && raw.prefilter->empty()) {
    out.warn(fmt::format(
        "{} names no prefilter, so the call runs without one. Remove prefilter, or name one, as "
        "in prefilter=\"bilateral:1.5,0.05\"",
        written("prefilter", *raw.prefilter)));
  }
}

// A factor of the noise map where the map is not built, not used or not the
// plane's: harmless at its neutral value, refused at any other.
void map_factor(Findings& out, const RawParams& raw, const core::PlaneOptions& o,
                std::string_view name, double value) {
  const auto& nl4d = std::get<core::Nl4dOptions>(o.algorithm);
  const std::string argument = written(name, value);
  const bool neutral = value == kNeutralFactor;
  if (!nl4d.noise_map) {
    out.judge(neutral,
              fmt::format("{} has no effect with noise_map=0, which turns off the noise map it is "
                          "a factor of",
                          argument),
              name, ", or set noise_map=1");
    return;
  }
  if (auto text = with_sigma(raw, argument, "from which the noise map is built")) {
    out.judge(neutral, *text, name, " or sigma");
    return;
  }
  const bool chroma_factor = name == "chroma_flat_boost";
  if (chroma_factor && !denoises_chroma(o.intent)) {
    out.judge(neutral,
              fmt::format("{} has no effect with {}, which has no chroma stream of its own: the "
                          "flat chroma cells it boosts belong to the chroma planes denoised apart",
                          argument, channel_mode_text(raw, o.intent)),
              name, ", or set channel_mode=\"lumachroma\"");
    return;
  }
  if (!chroma_factor && !denoises_luma(o.intent) && o.intent != ChannelIntent::YuvFused) {
    out.judge(neutral,
              fmt::format("{} has no effect with {}, which leaves the luma plane, whose noise map "
                          "it is a factor of, as it is",
                          argument, channel_mode_text(raw, o.intent)),
              name, ", or set channel_mode=\"lumachroma\"");
    return;
  }
  if (name == "flat_texture_cut" && nl4d.flat_boost == 1.0f && nl4d.shadow_soften == 1.0f) {
    out.judge(neutral,
              fmt::format("{} has no effect with flat_boost=1 and shadow_soften=1, which leave "
                          "the luma noise map at 1 in every cell whatever the cut decides",
                          argument),
              name, ", or give flat_boost or shadow_soften another value");
  }
}

void nl4d_findings(Findings& out, const RawParams& raw, const core::PlaneOptions& o) {
  shared_findings(out, raw, FilterKind::Nl4d, o);
  if (raw.noise_map) {
    if (auto text = with_sigma(raw, written("noise_map", *raw.noise_map),
                               "from which the noise map is built")) {
      // noise_map=0 turns off what sigma leaves off already.
      out.judge(!*raw.noise_map, *text, "noise_map", " or sigma");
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
    if (value) map_factor(out, raw, o, name, *value);
  }
}

// A per-plane value with channel_mode="yuv" has always been taken: its one
// stream takes none.
void fused_per_plane_values(Findings& out, const RawParams& raw, FilterKind kind,
                            const core::PlaneOptions& o) {
  if (o.intent != ChannelIntent::YuvFused) return;
  const StrengthArguments s = strength_arguments(kind);
  const std::pair<std::string_view, const std::optional<double>&> per_plane[] = {
      {s.luma, raw.*s.luma_value},
      {s.chroma, raw.*s.chroma_value},
  };
  for (const auto& [name, value] : per_plane) {
    if (!value) continue;
    out.warn(fmt::format(
        "{} has no effect with channel_mode=\"yuv\", which denoises the three planes as one "
        "stream with {}. Give {} instead, or set channel_mode=\"lumachroma\" for a value per "
        "plane",
        written(name, *value), s.whole, s.whole));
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
