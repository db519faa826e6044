/*
 * Turns a clip format and a call's raw arguments into the engine's records, or into a refusal
 * worded for the script. layout_from_format makes the FrameLayout that the option readers take.
 * plane_options_from runs read_plane_options, which finds the preset and branches by filter, then
 * the range checks, then the check for arguments that cannot act. Both branches take channels,
 * device and accelerators from shared_options and add their own mode and algorithm. The first step
 * that fails ends the call with its error, so the order of steps decides which of several bad
 * arguments the user hears about.
 */
#include "params.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "argument_checks.hpp"
#include "arguments.hpp"
#include "as_written.hpp"
#include "clip_advice.hpp"
#include "inert_arguments.hpp"
#include "lumivex/core/setup/stack.hpp"
#include "lumivex/core/support/ascii_case.hpp"
#include "presets.hpp"

namespace lumivex::vs {
namespace {

using core::Algorithm;
using core::ascii_lower;
using core::ChannelIntent;
using core::DenoisingMode;
using core::equals_ignoring_ascii_case;
using core::settings::HqParams;
using core::settings::MotionCompensationMode;

// The host's colour family codes.
constexpr int kGray = 1;
constexpr int kRgb = 2;
constexpr int kYuv = 3;

// The one caller, layout_from_format, has already dealt with gray and YUV, so there this answers
// "RGB", or "Undefined" for 0 and for codes not listed.
std::string_view family_name(int family) {
  switch (family) {
    case kGray:
      return "Gray";
    case kRgb:
      return "RGB";
    case kYuv:
      return "YUV";
    default:
      return "Undefined";
  }
}

// The integer options are 32-bit unsigned inside the engine; one outside
// that is refused with its own range.
Result<uint32_t> unsigned_32(int64_t value, Field<int64_t> field, FilterKind kind) {
  // Both bounds are compared in 64 bits, before the narrowing cast: 4294967295 passes, while -1
  // and 4294967296 go on to check_count for their message.
  if (value < 0 || value > int64_t{std::numeric_limits<uint32_t>::max()}) {
    // The cast below still runs if check_count accepts the value, so the range it holds for a
    // field passed here must lie within 32 bits. Otherwise 4294967296 would wrap to 0.
    if (auto checked = check_count(field, value, kind); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  return static_cast<uint32_t>(value);
}

// The member pointer serves twice: it reads the argument from raw and tells check_count which
// argument to name in a refusal. The fallback is returned as it is, without a check.
Result<uint32_t> unsigned_32_or(const RawParams& raw, Field<int64_t> field, uint32_t fallback,
                                FilterKind kind) {
  if (!(raw.*field)) return fallback;
  return unsigned_32(*(raw.*field), field, kind);
}

// A user's double as a float. Beyond the largest float it becomes an
// infinity of its sign explicitly (narrowing such a value is undefined), so
// the engine's checks refuse it as not finite; NaN stays NaN.
float to_float(double value) {
  // The largest float converts to double exactly, so the comparisons lose nothing. 1e39 becomes
  // infinity and -1e39 minus infinity; NaN compares false with both bounds and so reaches the
  // cast.
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (value > kLargest) return std::numeric_limits<float>::infinity();
  if (value < -kLargest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// An absent argument stays absent instead of becoming 0, so a strength of 0 and no strength at all
// remain different things in the options.
std::optional<float> narrow(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  return to_float(*value);
}

float narrow_or(const std::optional<double>& value, float fallback) {
  return value ? to_float(*value) : fallback;
}

// The overload for options that may themselves be unset: the result is empty only when both the
// argument and the fallback are.
std::optional<float> narrow_or(const std::optional<double>& value,
                               const std::optional<float>& fallback) {
  return value ? narrow(value) : fallback;
}

// true for hq, false for fast.
Result<bool> variant_is_hq(const std::optional<std::string>& variant, const Preset& preset) {
  // Without a variant the preset decides. An empty text counts as given, matches neither name and
  // is refused.
  if (!variant) return preset.nlmeans_hq;
  if (equals_ignoring_ascii_case(*variant, "hq")) return true;
  if (equals_ignoring_ascii_case(*variant, "fast")) return false;
  const std::string_view name = name_of(&RawParams::variant);
  return fail(fmt::format(
      "unknown {} '{}', expected one of fast, hq. Write {} (it measures the noise) or {}", name,
      shown_unquoted(*variant), written(name, "hq"), written(name, "fast")));
}

// A given text passes three steps: its name, the 4:4:4 rule for yuv, then the engine's own check
// against the layout. No text returns LumaChroma at once, before the layout is looked at.
Result<ChannelIntent> channel_intent(const std::optional<std::string>& text,
                                     const core::FrameLayout& layout) {
  if (!text) return ChannelIntent::LumaChroma;
  const std::string_view name = name_of(&RawParams::channel_mode);
  const std::string lower = ascii_lower(*text);
  // Has no initial value because each branch below either assigns it or returns; a new branch must
  // do one of the two.
  ChannelIntent intent;
  if (lower == "luma") {
    intent = ChannelIntent::Luma;
  } else if (lower == "chroma") {
    intent = ChannelIntent::Chroma;
  } else if (lower == "lumachroma") {
    intent = ChannelIntent::LumaChroma;
  } else if (lower == "yuv") {
    intent = ChannelIntent::YuvFused;
  } else {
    return fail(fmt::format(
        "unknown {} '{}', expected one of luma, chroma, lumachroma, yuv. In place of {} write "
        "one of them, as in {} (the default: luma and chroma)",
        name, shown_unquoted(lower), written(name, *text), written(name, "lumachroma")));
  }
  // Tested ahead of validate_for_source so that the refusal can carry a conversion the script can
  // paste. A 10-bit 4:2:0 clip is told "4:2:0" and offered vs.YUV444P10. The message may call
  // everything but 4:2:0 "4:2:2", since 4:4:4 is excluded here and layout_from_format yields just
  // these three.
  if (intent == ChannelIntent::YuvFused && layout.subsampling != core::Subsampling::Yuv444) {
    return fail(fmt::format(
        "{} denoises the three planes as one, which needs a 4:4:4 clip, got "
        "{}. Convert the clip first, for example with "
        "`clip = core.resize.Bicubic(clip, format=vs.YUV444P{})`, or give {}",
        written(name, *text), layout.subsampling == core::Subsampling::Yuv420 ? "4:2:0" : "4:2:2",
        core::settings::depth_bits(layout.depth), written(name, "lumachroma")));
  }
  if (auto valid = core::validate_for_source(intent, layout); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return intent;
}

Result<core::Device> device_from(const std::optional<std::string>& text) {
  if (!text) return core::Device::default_device();
  // The kinds are matched ignoring case, as every text argument is.
  auto device = core::Device::from_str(ascii_lower(*text));
  if (!device) {
    // The engine's text holds the device text again: cut it there too.
    const std::string shown = shown_unquoted(*text);
    // When the text was cut, it is parsed a second time only to get an error that quotes the short
    // form. Should the cut text happen to name a valid device, there is no such error, and the
    // message falls back to the first one.
    auto refused = shown == *text ? device : core::Device::from_str(shown);
    const std::string_view name = name_of(&RawParams::device);
    return fail(fmt::format(
        "invalid {0} '{1}': {2}. Write {3} (the best device this machine has) or {4}, or leave "
        "{0} out",
        name, shown, refused ? device.error().chain() : refused.error().chain(),
        written(name, "default"), written(name, "cpu")));
  }
  return *device;
}

// The prefilter text, matched ignoring case; the forms it takes are said in
// the script's words when a number is missing or unreadable (the engine's
// own text names a command line's flag).
Result<core::settings::PrefilterMode> prefilter_from(const std::string& text) {
  const std::string lower = ascii_lower(text);
  auto parsed = core::settings::parse_prefilter(lower);
  if (parsed) return parsed;
  const std::string_view name = name_of(&RawParams::prefilter);
  const std::string as_written = written(name, text);
  // Only texts the parser has already refused get here, so the prefix alone is enough to tell
  // which form was meant and which numbers to ask for.
  if (lower.starts_with("nlm:")) {
    return fail(fmt::format(
        "{}: nlm takes one number after the colon, the factor of the strength its pilot pass "
        "filters with, as in {} (or {} for that default)",
        as_written, written(name, "nlm:0.4"), written(name, "nlm")));
  }
  if (lower.starts_with("bilateral:")) {
    return fail(fmt::format(
        "{}: bilateral takes two numbers after the colon, the spatial sigma in pixels and the "
        "range sigma on the 0 to 1 scale of the samples, as in {}",
        as_written, written(name, "bilateral:1.5,0.05")));
  }
  // The engine's refusal of an unknown text, holding it as written (cut
  // when long).
  auto unknown = core::settings::parse_prefilter(shown_unquoted(text));
  // error() may be read only on a failed result, and this second parse sees a different text from
  // the first (original case, perhaps cut), so its outcome has to be tested again.
  if (unknown) return unknown;
  return fail(fmt::format("{}. In place of {} write one of them, as in {}, or leave {} out",
                          unknown.error().message(), as_written,
                          written(name, "bilateral:1.5,0.05"), name));
}

// An explicit 0 differs from leaving the radius out: 0 selects the spatial mode even where the
// preset is temporal, 2 gives temporal(2), and no value keeps the preset's mode.
Result<DenoisingMode> temporal_mode(const std::optional<int64_t>& radius,
                                    DenoisingMode preset_default, FilterKind kind) {
  if (!radius) return preset_default;
  auto r = unsigned_32(*radius, &RawParams::temporal_radius, kind);
  if (!r) return std::unexpected(std::move(r.error()));
  return *r == 0 ? DenoisingMode::spacial() : DenoisingMode::temporal(*r);
}

// The preset's options with every argument the call gives in place of its
// default; filled by name, so a field the options gain fails to build here
// until it says what fills it.
Result<core::Nl4dOptions> nl4d_options(const RawParams& raw, const Preset& preset) {
  // The fields copied straight from d below (motion, thsad_scale, c_min, kaiser_beta,
  // windowed_noise_estimation, field_lambda) are set by the preset alone; no argument reaches
  // them. The per-plane thresholds are not part of this record either: nl4d_plane_options puts
  // them beside it.
  const core::Nl4dOptions d = preset.nl4d.options();
  auto spatial_radius =
      unsigned_32_or(raw, &RawParams::spatial_radius, d.spatial_radius, FilterKind::Nl4d);
  if (!spatial_radius) return std::unexpected(std::move(spatial_radius.error()));
  // The two integers are read before the record is built because each can be refused. The floats
  // cannot fail at this point: one too large becomes infinity and is left to later checks.
  auto refine = unsigned_32_or(raw, &RawParams::refine, d.refine, FilterKind::Nl4d);
  if (!refine) return std::unexpected(std::move(refine.error()));
  return core::Nl4dOptions{
      .motion = d.motion,
      .sigma = narrow_or(raw.sigma, d.sigma),
      .sigma_scale = narrow_or(raw.sigma_scale, d.sigma_scale),
      .thsad_scale = d.thsad_scale,
      .refine = *refine,
      .spatial_radius = *spatial_radius,
      .lambda_ht = narrow_or(raw.lambda_ht, d.lambda_ht),
      .lambda_ht_scale = narrow_or(raw.lambda_ht_scale, d.lambda_ht_scale),
      .c_min = d.c_min,
      .kaiser_beta = d.kaiser_beta,
      .windowed_noise_estimation = d.windowed_noise_estimation,
      .field_lambda = d.field_lambda,
      .noise_map = raw.noise_map.value_or(d.noise_map),
      .flat_boost = narrow_or(raw.flat_boost, d.flat_boost),
      .chroma_flat_boost = narrow_or(raw.chroma_flat_boost, d.chroma_flat_boost),
      .shadow_soften = narrow_or(raw.shadow_soften, d.shadow_soften),
      .flat_texture_cut = narrow_or(raw.flat_texture_cut, d.flat_texture_cut),
      .pooled_threshold = raw.pooled_threshold.value_or(d.pooled_threshold),
  };
}

// Both variants share one nlm record. Fast returns it alone; hq wraps the same record together
// with its noise settings.
Result<Algorithm> nlmeans_algorithm(const RawParams& raw, const Preset& preset, bool hq) {
  auto search_radius = unsigned_32_or(raw, &RawParams::search_radius, preset.nlmeans_search_radius,
                                      FilterKind::NlMeans);
  if (!search_radius) return std::unexpected(std::move(search_radius.error()));
  // Stays empty when the call gives no patch radius, and is handed on unset, whereas the search
  // radius falls back to the preset's number.
  std::optional<uint32_t> patch_radius;
  if (raw.patch_radius) {
    auto r = unsigned_32(*raw.patch_radius, &RawParams::patch_radius, FilterKind::NlMeans);
    if (!r) return std::unexpected(std::move(r.error()));
    patch_radius = *r;
  }
  core::NlmeansOptions nlm;
  if (raw.prefilter) {
    auto prefilter = prefilter_from(*raw.prefilter);
    if (!prefilter) return std::unexpected(std::move(prefilter.error()));
    nlm.prefilter = *prefilter;
  }
  // Off unless the call asks for it; the preset has no say. The search settings come from the
  // engine's preset_motion_search, not from an argument.
  nlm.motion_compensation = raw.motion_compensation.value_or(false)
                                ? MotionCompensationMode::with(core::preset_motion_search())
                                : MotionCompensationMode::none();
  nlm.tuning.search_radius = *search_radius;
  nlm.tuning.patch_radius = patch_radius;
  nlm.tuning.strength = narrow(raw.strength);
  nlm.tuning.self_weight = std::nullopt;
  // Fast leaves before sigma and sigma_scale are read. nlmeans_plane_options refuses both for fast
  // beforehand, so neither is dropped without a word.
  if (!hq) return Algorithm{nlm};
  HqParams params = nlmeans_hq_defaults();
  params.sigma_override = narrow_or(raw.sigma, params.sigma_override);
  params.sigma_scale = narrow_or(raw.sigma_scale, params.sigma_scale);
  return Algorithm{core::NlmeansHqOptions{.nlm = nlm, .hq = params}};
}

}  // namespace

// The checks run in the order family, sample type, depth, subsampling, and the first mismatch is
// the one reported: a float RGB clip is refused as RGB. Width and height are passed on unchecked.
Result<core::FrameLayout> layout_from_format(const ClipFormat& format, uint32_t width,
                                             uint32_t height) {
  // Each refusal ends with the script's own way to convert the clip.
  const std::string in_script =
      fmt::format("or in the script with {} before this call", resize_call(format));
  if (format.color_family == kGray) {
    return fail(fmt::format(
        "GRAY clips are not supported, lumivex-vs only accepts YUV420, YUV422, and YUV444 "
        "sources. Convert the input to YUV first, for example with `ffmpeg -pix_fmt yuv420p`, "
        "{}",
        in_script));
  }
  if (format.color_family != kYuv) {
    return fail(fmt::format(
        "{} clips are not supported, lumivex's channel distance weights are calibrated for YUV. "
        "Convert the input to YUV first, for example with `ffmpeg -pix_fmt yuv420p`, {} "
        "(matrix_s=\"170m\" for standard definition)",
        family_name(format.color_family), in_script));
  }
  if (format.sample_type != 0) {
    return fail(fmt::format(
        "float sample types are not supported, lumivex expects integer YUV samples. Convert to "
        "an integer format first, for example with `ffmpeg -pix_fmt yuv420p`, {}",
        in_script));
  }
  // A full sentence, to follow a finished message, where in_script continues a list of examples
  // begun by the message itself.
  const std::string convert =
      fmt::format("Convert it in the script with {} before this call", resize_call(format));
  // A negative count cannot come from the host; it is refused like any other.
  const auto depth = core::settings::depth_from_bits(
      format.bits_per_sample < 0 ? 0u : static_cast<uint32_t>(format.bits_per_sample));
  if (!depth) {
    return fail(fmt::format("{}. {}", depth.error().to_error().message(), convert));
  }
  core::Subsampling subsampling;
  // The host gives subsampling as powers of two: (1, 1) halves the chroma width and height, (1, 0)
  // only the width, (0, 0) neither. Other pairs, such as (2, 0) or (0, 1), are refused, so
  // subsampling is set whenever the return below is reached.
  if (format.sub_sampling_w == 1 && format.sub_sampling_h == 1) {
    subsampling = core::Subsampling::Yuv420;
  } else if (format.sub_sampling_w == 1 && format.sub_sampling_h == 0) {
    subsampling = core::Subsampling::Yuv422;
  } else if (format.sub_sampling_w == 0 && format.sub_sampling_h == 0) {
    subsampling = core::Subsampling::Yuv444;
  } else {
    return fail(fmt::format(
        "unsupported chroma subsampling (subsampling_w={}, subsampling_h={}), lumivex-vs accepts "
        "YUV420, YUV422, and YUV444. {}",
        format.sub_sampling_w, format.sub_sampling_h, convert));
  }
  return core::FrameLayout{
      .width = width, .height = height, .subsampling = subsampling, .depth = *depth};
}

namespace {

// What both filters read alike: the planes, the device and the accelerators.
Result<core::PlaneOptions> shared_options(const RawParams& raw, const core::FrameLayout& layout) {
  auto intent = channel_intent(raw.channel_mode, layout);
  if (!intent) return std::unexpected(std::move(intent.error()));

  auto device = device_from(raw.device);
  if (!device) return std::unexpected(std::move(device.error()));

  // Names given by the script replace this default list; they are not added to it.
  std::vector<core::Accelerator> accelerators = core::get_default_accelerators();
  if (raw.accelerators) {
    auto named = accelerators_from_names(raw.accelerators->names, raw.accelerators->written);
    if (!named) return std::unexpected(std::move(named.error()));
    accelerators = std::move(*named);
  }
  // Only the shared fields are filled. The mode, the algorithm and the per-plane values keep their
  // defaults until the calling branch sets them, so this record is not complete on its own.
  core::PlaneOptions out;
  out.accelerators = std::move(accelerators);
  out.device = *device;
  out.intent = *intent;
  return out;
}

Result<core::PlaneOptions> nlmeans_plane_options(const RawParams& raw, const Preset& preset,
                                                 const core::FrameLayout& layout) {
  // Read first because the variant, given or from the preset, decides whether the noise arguments
  // below have any use.
  auto variant = variant_is_hq(raw.variant, preset);
  if (!variant) return std::unexpected(std::move(variant.error()));
  const bool hq = *variant;
  if (!hq) {
    // The variant named in these messages is always the canonical "fast".
    const std::string fast = written(&RawParams::variant, "fast");
    const std::string set_hq = written(&RawParams::variant, "hq");
    // With both noise arguments given, sigma is the one reported. The refusal also applies when
    // fast comes from the preset and the script never wrote a variant.
    if (raw.sigma) {
      return fail(fmt::format(
          "{0} has no effect on nlmeans {1}, which has no noise measurement to pin. Set {2} to "
          "use {0}, or remove {3}",
          name_of(&RawParams::sigma), fast, set_hq, written(&RawParams::sigma, *raw.sigma)));
    }
    if (raw.sigma_scale) {
      return fail(fmt::format(
          "{0} has no effect on nlmeans {1}, which has no noise measurement to nudge. Set {2} to "
          "use {0}, or remove {3}",
          name_of(&RawParams::sigma_scale), fast, set_hq,
          written(&RawParams::sigma_scale, *raw.sigma_scale)));
    }
  }
  // Works on the raw 64-bit value, before the 32-bit check in nlmeans_algorithm and the range
  // check in plane_options_from. Radii up to 4, negative ones included, skip it, and so does a
  // radius that comes from the preset.
  if (raw.search_radius && *raw.search_radius > 4) {
    if (auto stack = core::check_search_radius_stack(*raw.search_radius); !stack) {
      return std::unexpected(std::move(stack.error()));
    }
  }
  auto out = shared_options(raw, layout);
  if (!out) return out;
  auto mode = temporal_mode(raw.temporal_radius, preset.nlmeans_mode(), FilterKind::NlMeans);
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto algorithm = nlmeans_algorithm(raw, preset, hq);
  if (!algorithm) return std::unexpected(std::move(algorithm.error()));
  out->mode = *mode;
  out->algorithm = std::move(*algorithm);
  // Empty when the call gives no per-plane strength. They sit beside the algorithm's own strength
  // rather than replacing it here.
  out->luma_strength = narrow(raw.luma_strength);
  out->chroma_strength = narrow(raw.chroma_strength);
  return out;
}

Result<core::PlaneOptions> nl4d_plane_options(const RawParams& raw, const Preset& preset,
                                              const core::FrameLayout& layout) {
  // NL4D's own strength of a plane is that plane's hard threshold.
  constexpr const char* kNoWeighting =
      "{} has no effect on nl4d, which has no NLM weighting pass to configure. Remove {}; "
      "NL4D's strength of the {} is {}, its hard threshold (default {}, higher removes more "
      "noise), as in {}";
  // Refused here because nothing further down this branch reads the NLM strengths. Both messages
  // fill the text in the same order: refused name, argument as written, plane, its threshold's
  // name, that threshold's default, an example.
  if (raw.luma_strength) {
    return fail(fmt::format(kNoWeighting, name_of(&RawParams::luma_strength),
                            written(&RawParams::luma_strength, *raw.luma_strength), "luma plane",
                            name_of(&RawParams::luma_lambda_ht),
                            shown(core::default_lambda_ht(core::StreamKind::Luma)),
                            written(&RawParams::luma_lambda_ht, int64_t{5})));
  }
  if (raw.chroma_strength) {
    return fail(fmt::format(kNoWeighting, name_of(&RawParams::chroma_strength),
                            written(&RawParams::chroma_strength, *raw.chroma_strength),
                            "chroma planes", name_of(&RawParams::chroma_lambda_ht),
                            shown(core::default_lambda_ht(core::StreamKind::Chroma)),
                            written(&RawParams::chroma_lambda_ht, int64_t{4})));
  }
  auto out = shared_options(raw, layout);
  if (!out) return out;
  auto mode = temporal_mode(raw.temporal_radius, preset.nl4d.mode(), FilterKind::Nl4d);
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto options = nl4d_options(raw, preset);
  if (!options) return std::unexpected(std::move(options.error()));
  out->mode = *mode;
  out->algorithm = std::move(*options);
  // A plane's threshold travels next to the algorithm's lambda_ht, not inside it, and stays empty
  // when not given.
  out->luma_lambda_ht = narrow(raw.luma_lambda_ht);
  out->chroma_lambda_ht = narrow(raw.chroma_lambda_ht);
  return out;
}

}  // namespace

// On success the pointer is never null and points into kPresets, so callers may dereference it
// without a test and do not own it.
Result<const Preset*> preset_of(const std::optional<std::string>& preset) {
  if (!preset) return &kPresets[kBasePreset];
  for (const Preset& p : kPresets) {
    if (equals_ignoring_ascii_case(*preset, p.name)) return &p;
  }
  std::string names;
  // The list is built from the table itself, so a preset added to kPresets appears in this message
  // without a change here.
  for (const Preset& p : kPresets) names += fmt::format("{}{}", names.empty() ? "" : ", ", p.name);
  const std::string_view name = name_of(&RawParams::preset);
  return fail(fmt::format(
      "unknown {0} '{1}', expected one of {2}. Write one of them, as in {3} (the default), or "
      "leave {0} out",
      name, shown_unquoted(*preset), names, written(name, kPresets[kBasePreset].name)));
}

Result<core::PlaneOptions> read_plane_options(const RawParams& raw, FilterKind kind,
                                              const core::FrameLayout& layout) {
  auto preset = preset_of(raw.preset);
  if (!preset) return std::unexpected(std::move(preset.error()));
  // Each FilterKind needs a case that returns: running past the switch into std::unreachable is
  // undefined behaviour. In **preset the first star opens the Result, the second follows its
  // pointer.
  switch (kind) {
    case FilterKind::NlMeans:
      return nlmeans_plane_options(raw, **preset, layout);
    case FilterKind::Nl4d:
      return nl4d_plane_options(raw, **preset, layout);
  }
  std::unreachable();
}

Result<core::PlaneOptions> plane_options_from(const RawParams& raw, FilterKind kind,
                                              const core::FrameLayout& layout) {
  auto out = read_plane_options(raw, kind, layout);
  if (!out) return out;
  // The preset was read above.
  if (auto checked = check_arguments(raw, kind, **preset_of(raw.preset), *out, layout); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Comes after the range checks, so an argument that is both out of range and without effect is
  // reported for its range. It takes the options as read, not just raw, because whether an
  // argument can act also depends on what the preset filled in.
  if (auto acting = refuse_inert_arguments(raw, kind, *out); !acting) {
    return std::unexpected(std::move(acting.error()));
  }
  return out;
}

}  // namespace lumivex::vs
