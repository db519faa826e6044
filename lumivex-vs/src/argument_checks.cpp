#include "argument_checks.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "as_written.hpp"
#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/core/parameter_rules.hpp"
#include "presets.hpp"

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

// The engine's refusal whole and first, then what the script can write
// instead.
Result<void> with_advice(Result<void> checked, std::string_view advice) {
  if (checked) return checked;
  return fail(fmt::format("{}. {}", checked.error().message(), advice));
}

// "Give name from lo to hi, as in name=v", v the bound of the rule's range
// nearest to the value, or `fallback` (the argument's default) for one that
// is no number.
std::string give_from(std::string_view name, const rules::FloatRange& range, double value,
                      float fallback) {
  const std::string example = std::isnan(value)  ? written(name, fallback)
                              : value < range.lo ? written(name, range.lo)
                                                 : written(name, range.hi);
  return fmt::format("Give {} from {} to {}, as in {}", name, shown(range.lo), shown(range.hi),
                     example);
}

// A float argument against the engine's rule over its range: the rule's text
// with the value as written, then `lead` (what the argument is, or nothing)
// and the range with its nearest bound.
Result<void> check_range(Field<double> field, const rules::RangeRule& rule, double value,
                         float fallback, std::string_view lead = {}) {
  const std::string_view name = name_of(field);
  const std::string give = give_from(name, rule.range, value, fallback);
  return with_advice(rule(as_float(value), shown(value)),
                     lead.empty() ? give : fmt::format("{} {}", lead, give));
}

// The engine's rule of each integer argument, by the filters whose argument
// it is. `zero`: what a filter whose rule refuses 0 says of it (nullptr: it
// says nothing more).
struct CountArgument {
  Field<int64_t> field;
  FilterSet filters;
  const rules::CountRule* rule;
  const char* zero = nullptr;
};

constexpr std::array kCountArguments = {
    CountArgument{.field = &RawParams::temporal_radius,
                  .filters = {FilterKind::NlMeans},
                  .rule = &rules::temporal_radius},
    CountArgument{
        .field = &RawParams::temporal_radius,
        .filters = {FilterKind::Nl4d},
        .rule = &rules::nl4d_temporal_radius,
        .zero = "NL4D groups patches along the motion of the frames on either side of each frame"},
    CountArgument{.field = &RawParams::search_radius,
                  .filters = {FilterKind::NlMeans},
                  .rule = &rules::search_radius},
    CountArgument{.field = &RawParams::patch_radius,
                  .filters = {FilterKind::NlMeans},
                  .rule = &rules::patch_radius},
    CountArgument{.field = &RawParams::spatial_radius,
                  .filters = {FilterKind::Nl4d},
                  .rule = &rules::spatial_radius},
    CountArgument{
        .field = &RawParams::refine, .filters = {FilterKind::Nl4d}, .rule = &rules::refine},
};

// The row of an integer argument of a filter; nullptr for none.
constexpr const CountArgument* count_argument(Field<int64_t> field, FilterKind kind) {
  for (const CountArgument& row : kCountArguments) {
    if (row.field == field && row.filters.has(kind)) return &row;
  }
  return nullptr;
}

// Every integer argument of each filter has its rule's row, and one only.
// The alternative is asked for by index, not through std::get_if: GCC 12
// built with -fsanitize=null (a sanitized build) cannot evaluate get_if's
// test of a member's address against null at compile time.
consteval bool every_count_has_one_rule() {
  for (const Argument& a : kArguments) {
    if (!std::holds_alternative<Field<int64_t>>(a.target)) continue;
    const Field<int64_t> field = std::get<Field<int64_t>>(a.target);
    for (const FilterKind kind : {FilterKind::NlMeans, FilterKind::Nl4d}) {
      if (!a.filters.has(kind)) continue;
      size_t rows = 0;
      for (const CountArgument& row : kCountArguments) {
        rows += row.field == field && row.filters.has(kind) ? 1 : 0;
      }
      if (rows != 1) return false;
    }
  }
  return true;
}
static_assert(every_count_has_one_rule(),
              "every integer argument names the engine's rule of its range in kCountArguments, "
              "once for each filter that takes it");

Result<void> check_hq_strength(std::string_view argument, double value) {
  if (!(value > kLargestHqStrength)) return {};
  return fail(fmt::format(
      "{0} is too large for {1}, whose strength multiplies the noise level it measures "
      "(defaults 0.3 to 1.0; no test clip did best above 3), while {2} takes 8-bit code "
      "values. For a fixed strength of {3} code values write {2} (or {4}) with {0}; to filter "
      "harder with \"hq\", give {5} a value up to {6}",
      written(argument, value), written(&RawParams::variant, "hq"),
      written(&RawParams::variant, "fast"), shown(value), written(&RawParams::preset, "veryfast"),
      argument, kLargestHqStrength));
}

// A strength that is not above 0, in the units of the call's variant.
Result<void> check_strength(std::string_view argument, double value, bool hq) {
  const std::string advice =
      hq ? fmt::format(
               "{} multiplies the noise level the filter measures: give it above 0, as "
               "in {}, or leave it out for the default",
               written(argument, value), written(argument, 1.0))
         : fmt::format(
               "{} is in 8-bit code values: give it above 0, about 1.2 times the noise's "
               "standard deviation spatially and about 0.9 times with neighbour frames, as in "
               "{} for noise of about 10 spatially",
               written(argument, value), written(argument, 12.0));
  return with_advice(rules::strength(as_float(value), shown(value)), advice);
}

// The largest code value of the clip's depth, as a script divides by it.
int64_t full_scale(core::settings::Depth depth) {
  return static_cast<int64_t>(core::settings::depth_max_value(depth));
}

// sigma in code values where the 0 to 1 scale was meant: the value over the
// clip's full scale, or over the smallest full scale that holds it.
std::string sigma_advice(double sigma, core::settings::Depth depth) {
  const std::string_view name = name_of(&RawParams::sigma);
  const std::string scale =
      fmt::format("{} is the noise's standard deviation on the 0 to 1 scale of the samples", name);
  const int64_t clip_scale = full_scale(depth);
  if (sigma > 1.0 && std::isfinite(sigma)) {
    const struct {
      int64_t scale;
      int bits;
    } scales[] = {
        {.scale = 255, .bits = 8}, {.scale = 1023, .bits = 10}, {.scale = 4095, .bits = 12}};
    for (const auto& s : scales) {
      if (s.scale < clip_scale || sigma > static_cast<double>(s.scale)) continue;
      return fmt::format(
          "{0}, and {1} is more than full scale: for noise of {2} code values at {3} bits write "
          "{4}={2}/{5}",
          scale, written(name, sigma), shown(sigma), s.bits, name, s.scale);
    }
  }
  return fmt::format(
      "{0}, as in {1}=10/{2} for noise of 10 code values at {3} bits; leave {1} out to have the "
      "noise measured",
      scale, name, clip_scale, core::settings::depth_bits(depth));
}

// sigma and sigma_scale, which both filters take; `default_scale`: the
// filter's sigma_scale when the call gives none.
Result<void> check_noise_level(const RawParams& raw, core::settings::Depth depth,
                               float default_scale) {
  if (raw.sigma) {
    const double sigma = *raw.sigma;
    if (auto ok = with_advice(rules::sigma_override(as_float(sigma), shown(sigma)),
                              sigma_advice(sigma, depth));
        !ok) {
      return ok;
    }
    if (sigma < kSmallestSigma) {
      return fail(fmt::format(
          "{0} must be at least {1} (a hundredth of a 12-bit code value) and at most 1, got {2}. "
          "{0} is the noise's standard deviation on the 0 to 1 scale of the samples: noise of 10 "
          "code values at 8 bits is {0}=10/255",
          name_of(&RawParams::sigma), kSmallestSigma, shown(sigma)));
    }
  }
  if (raw.sigma_scale) {
    const double scale = *raw.sigma_scale;
    return check_range(&RawParams::sigma_scale, rules::sigma_scale, scale, default_scale,
                       fmt::format("{} multiplies the measured noise level.",
                                   written(&RawParams::sigma_scale, scale)));
  }
  return {};
}

Result<void> check_prefilter(const RawParams& raw, const core::settings::PrefilterMode& prefilter) {
  using Kind = core::settings::PrefilterMode::Kind;
  if (!raw.prefilter) return {};
  const std::string_view name = name_of(&RawParams::prefilter);
  const std::string as_written = written(name, *raw.prefilter);
  if (prefilter.kind == Kind::NlmSpatial) {
    if (auto ok = with_advice(rules::pilot_strength_scale(prefilter.strength_scale),
                              fmt::format("{}: give the factor after the colon above 0, as in {} "
                                          "(what \"nlm\" alone takes)",
                                          as_written, written(name, "nlm:0.4")));
        !ok) {
      return ok;
    }
    if (raw.patch_radius) {
      const int64_t r = *raw.patch_radius;
      const std::string_view patch = name_of(&RawParams::patch_radius);
      const int64_t largest = rules::kMaxPilotPatchRadius;
      if (auto ok = with_advice(
              rules::pilot_patch_radius(r),
              fmt::format("With {} give {} from 0 to {}, as in {}, or compare patches on a "
                          "bilateral guide, as in {}",
                          as_written, patch, largest, written(patch, largest),
                          written(name, "bilateral:1.5,0.05")));
          !ok) {
        return ok;
      }
    }
  }
  if (prefilter.kind == Kind::Bilateral) {
    auto ok = rules::bilateral(prefilter.sigma_s, prefilter.sigma_r);
    if (ok) return ok;
    // The tile's radius is what the text speaks of; the script writes the
    // spatial sigma.
    const uint32_t widest = rules::kMaxBilateralRadius / 2;
    if (std::ceil(2.0f * prefilter.sigma_s) > rules::kMaxBilateralRadius) {
      // The range sigma as the script wrote it, after the comma.
      const std::string& text = *raw.prefilter;
      const std::string range_sigma = text.substr(text.find(',') + 1);
      return with_advice(std::move(ok), fmt::format("{}: give a spatial sigma of at most {}, as in "
                                                    "{}=\"bilateral:{},{}\"",
                                                    as_written, widest, name, widest, range_sigma));
    }
    return with_advice(std::move(ok),
                       fmt::format("{}: give both numbers above 0, the spatial sigma in pixels "
                                   "and the range sigma on the 0 to 1 scale of the samples, as "
                                   "in {}",
                                   as_written, written(name, "bilateral:1.5,0.05")));
  }
  return {};
}

Result<void> check_nlmeans(const RawParams& raw, const core::PlaneOptions& options,
                           const core::FrameLayout& layout) {
  const bool hq = std::holds_alternative<core::NlmeansHqOptions>(options.algorithm);
  for (const Field<double> field :
       {&RawParams::strength, &RawParams::luma_strength, &RawParams::chroma_strength}) {
    const std::optional<double>& value = raw.*field;
    if (!value) continue;
    if (auto ok = check_strength(name_of(field), *value, hq); !ok) return ok;
    if (hq) {
      if (auto ok = check_hq_strength(name_of(field), *value); !ok) return ok;
    }
  }
  if (auto ok = check_noise_level(raw, layout.depth, nlmeans_hq_defaults().sigma_scale); !ok) {
    return ok;
  }
  for (const Field<int64_t> field :
       {&RawParams::temporal_radius, &RawParams::search_radius, &RawParams::patch_radius}) {
    const std::optional<int64_t>& value = raw.*field;
    if (!value) continue;
    if (auto ok = check_count(field, *value, FilterKind::NlMeans); !ok) return ok;
  }
  const core::NlmeansOptions& nlm = hq ? std::get<core::NlmeansHqOptions>(options.algorithm).nlm
                                       : std::get<core::NlmeansOptions>(options.algorithm);
  return check_prefilter(raw, nlm.prefilter);
}

Result<void> check_nl4d(const RawParams& raw, const Preset& preset,
                        const core::FrameLayout& layout) {
  const core::Nl4dOptions defaults = preset.nl4d.options();
  if (raw.temporal_radius) {
    if (auto ok = check_count(&RawParams::temporal_radius, *raw.temporal_radius, FilterKind::Nl4d);
        !ok) {
      return ok;
    }
  }
  if (auto ok = check_noise_level(raw, layout.depth, defaults.sigma_scale); !ok) return ok;
  // The hard thresholds; the default of each is the engine's for its planes
  // (a fused stream takes the luma one).
  using core::StreamKind;
  const struct {
    Field<double> field;
    StreamKind planes;
    const char* what;
  } thresholds[] = {
      {.field = &RawParams::lambda_ht, .planes = StreamKind::Luma, .what = "the hard threshold"},
      {.field = &RawParams::luma_lambda_ht,
       .planes = StreamKind::Luma,
       .what = "the luma plane's hard threshold"},
      {.field = &RawParams::chroma_lambda_ht,
       .planes = StreamKind::Chroma,
       .what = "the chroma planes' hard threshold"},
  };
  for (const auto& t : thresholds) {
    if (!(raw.*t.field)) continue;
    const double v = *(raw.*t.field);
    if (auto ok = with_advice(
            rules::lambda_ht(as_float(v), shown(v)),
            fmt::format("{} is {}, a multiple of the noise level: give it above 0, as in {} (the "
                        "default; higher removes more noise)",
                        written(t.field, v), t.what,
                        written(t.field, core::default_lambda_ht(t.planes))));
        !ok) {
      return ok;
    }
  }
  if (raw.lambda_ht_scale) {
    if (auto ok = check_range(&RawParams::lambda_ht_scale, rules::lambda_ht_scale,
                              *raw.lambda_ht_scale, defaults.lambda_ht_scale);
        !ok) {
      return ok;
    }
  }
  for (const Field<int64_t> field : {&RawParams::spatial_radius, &RawParams::refine}) {
    const std::optional<int64_t>& value = raw.*field;
    if (!value) continue;
    if (auto ok = check_count(field, *value, FilterKind::Nl4d); !ok) return ok;
  }
  // The noise map's factors, each with the engine's rule of its range and
  // the options' field that holds its default.
  const struct {
    Field<double> field;
    const rules::RangeRule& rule;
    float core::Nl4dOptions::*option;
  } factors[] = {
      {.field = &RawParams::flat_boost,
       .rule = rules::flat_boost,
       .option = &core::Nl4dOptions::flat_boost},
      {.field = &RawParams::chroma_flat_boost,
       .rule = rules::chroma_flat_boost,
       .option = &core::Nl4dOptions::chroma_flat_boost},
      {.field = &RawParams::shadow_soften,
       .rule = rules::shadow_soften,
       .option = &core::Nl4dOptions::shadow_soften},
      {.field = &RawParams::flat_texture_cut,
       .rule = rules::flat_texture_cut,
       .option = &core::Nl4dOptions::flat_texture_cut},
  };
  for (const auto& f : factors) {
    if (!(raw.*f.field)) continue;
    if (auto ok = check_range(f.field, f.rule, *(raw.*f.field), defaults.*f.option); !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace

Result<void> check_count(Field<int64_t> field, int64_t value, FilterKind kind) {
  const std::string_view name = name_of(field);
  const CountArgument* row = count_argument(field, kind);
  if (row == nullptr) {
    return fail(fmt::format("{} has no range for {}", name, filter_name(kind)));
  }
  const rules::CountRule& rule = *row->rule;
  const int64_t lo = rule.lo, hi = rule.hi;
  // The bound nearest to the value; a negative value in range but for its
  // sign was most likely meant without it.
  int64_t suggested = value < lo ? lo : hi;
  if (value < 0 && value >= -hi && -value >= lo) suggested = -value;
  const std::string advice =
      fmt::format("Give {} from {} to {}, as in {}", name, lo, hi, written(name, suggested));
  if (value < 0) {
    return fail(fmt::format("{} must not be negative, got {}. {}", name, value, advice));
  }
  auto ok = rule(value);
  if (ok) return ok;
  if (row->zero != nullptr && value == 0) {
    return fail(fmt::format("{}: {}. {}, or filter every frame alone with NLMeans",
                            ok.error().message(), row->zero, advice));
  }
  return with_advice(std::move(ok), advice);
}

Result<void> check_arguments(const RawParams& raw, FilterKind kind, const Preset& preset,
                             const core::PlaneOptions& options, const core::FrameLayout& layout) {
  switch (kind) {
    case FilterKind::NlMeans:
      return check_nlmeans(raw, options, layout);
    case FilterKind::Nl4d:
      return check_nl4d(raw, preset, layout);
  }
  std::unreachable();
}

}  // namespace lumivex::vs
