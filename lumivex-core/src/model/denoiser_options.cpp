/*
 * Resolves a stream's denoising options into the single NlmParams record, and renders the same
 * options as text. Resolution dispatches on the algorithm variant: both NL-means alternatives go
 * through one builder that fills unset tuning with defaults, while NL4D fills its record
 * separately. The temporal radius and the stream kind feed every alternative, and under automatic
 * strength they also pick the multiplier from a table. The text forms nest the same way as the
 * options, each record calling the form of the records it holds.
 */
#include "lumivex/core/denoiser_options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "lumivex/core/support/overloaded.hpp"
#include "model/nlm_params.hpp"
#include "support/text_form.hpp"

namespace lumivex::core {
namespace {

constexpr float kLambdaHtChroma = 3.234f;
constexpr float kLambdaHtLuma = 4.158f;

// Automatic strength multipliers, indexed by min(r, 8).
constexpr std::array<float, 9> kAutoStrengthChroma = {1.0f, 0.85f, 0.7f, 0.7f, 0.7f,
                                                      0.7f, 0.7f,  0.7f, 0.7f};
// Luma falls in steps as the radius grows: radius 3 gives 0.42, radius 4 gives 0.35, and radius 7
// and above 0.30.
constexpr std::array<float, 9> kAutoStrengthLuma = {0.45f, 0.45f, 0.42f, 0.42f, 0.35f,
                                                    0.35f, 0.35f, 0.30f, 0.30f};

std::string bool_text(bool b) { return b ? "true" : "false"; }
std::string f32(float v) { return format_f32_text(v); }
// A present value prints exactly as f32 prints it, so optional and plain floats read alike in the
// text forms.
std::string opt_f32(const std::optional<float>& v) { return format_optional(v, format_f32_text); }
std::string opt_u32(const std::optional<uint32_t>& v) {
  return format_optional(v, [](uint32_t x) { return std::to_string(x); });
}

// Fields shared by the plain and the high-quality NL-means variants.
model::NlmParams nlm_base(uint32_t r, StreamKind kind, const NlmeansOptions& o, float strength) {
  // The strength argument is only a fallback: a strength set in the tuning wins over it, whichever
  // variant calls. The hq and lone_strength fields are left at their NlmParams defaults for the
  // caller to fill.
  model::NlmParams p;
  p.temporal_radius = r;
  p.search_radius = o.tuning.search_radius.value_or(kDefaultSearchRadius);
  p.patch_radius = o.tuning.patch_radius.value_or(kDefaultPatchRadius);
  p.strength = o.tuning.strength.value_or(strength);
  p.self_weight = o.tuning.self_weight.value_or(kDefaultSelfWeight);
  p.stream_kind = kind;
  p.prefilter = o.prefilter;
  p.motion_compensation = o.motion_compensation;
  return p;
}

// The record of an NL4D stream's options: no prefilter, NL-means's default
// tuning (which nothing of NL4D reads), and the noise reading and motion
// confidence its services need.
model::NlmParams nl4d_record(uint32_t r, StreamKind stream_kind, const Nl4dOptions& o) {
  // Of the NL4D options only the motion settings, sigma, its scale, the thsad scale and the
  // windowed-estimation flag travel in this record. The others, lambda_ht and refine among them,
  // are not carried here, so a reader of the record alone cannot see them.
  return {.temporal_radius = r,
          .search_radius = kDefaultSearchRadius,
          .patch_radius = kDefaultPatchRadius,
          .strength = kDefaultStrength,
          .self_weight = kDefaultSelfWeight,
          .stream_kind = stream_kind,
          .prefilter = settings::PrefilterMode::none(),
          .motion_compensation = settings::MotionCompensationMode::with(o.motion),
          .hq = settings::HqParams{.auto_strength = true,
                                   .noise_floor = true,
                                   .sigma_override = o.sigma,
                                   .temporal_confidence = true,
                                   .thsad_scale = o.thsad_scale,
                                   .sigma_scale = o.sigma_scale,
                                   .windowed_noise_estimation = o.windowed_noise_estimation}};
}

}  // namespace

float auto_strength_default(StreamKind kind, uint32_t temporal_radius) {
  // The clamp keeps the lookup inside the nine entries: radius 12 reads entry 8, the same as
  // radius 8. Growing the tables means changing this bound too.
  const size_t index = std::min<uint32_t>(temporal_radius, 8);
  return kind == StreamKind::Chroma ? kAutoStrengthChroma[index] : kAutoStrengthLuma[index];
}

// Any kind other than Chroma gets the luma value, as in auto_strength_default.
float default_lambda_ht(StreamKind kind) {
  return kind == StreamKind::Chroma ? kLambdaHtChroma : kLambdaHtLuma;
}

model::NlmParams DenoiserOptions::to_nlm_params() const {
  const uint32_t r = mode.temporal_radius();
  // The visitor needs a handler for each alternative of the variant, so an algorithm added without
  // one here does not compile.
  return std::visit(
      Overloaded{
          [&](const NlmeansOptions& o) { return nlm_base(r, stream_kind, o, kDefaultStrength); },
          [&](const NlmeansHqOptions& o) {
            // Computed even when the tuning sets its own strength, because nlm_base then ignores
            // it.
            const float strength =
                o.hq.auto_strength ? auto_strength_default(stream_kind, r) : kDefaultStrength;
            model::NlmParams p = nlm_base(r, stream_kind, o.nlm, strength);
            p.hq = o.hq;
            // A second strength for radius 0 is recorded only where the main one came from the
            // table. An explicit strength leaves it unset here, and at radius 0 the main strength
            // is already entry 0. For luma at radius 2, strength is 0.42 and lone_strength 0.45.
            if (o.hq.auto_strength && !o.nlm.tuning.strength && r > 0) {
              p.lone_strength = auto_strength_default(stream_kind, 0);
            }
            return p;
          },
          [&](const Nl4dOptions& o) { return nl4d_record(r, stream_kind, o); },
      },
      algorithm);
}

std::string to_text(const DenoisingMode& mode) {
  if (mode.kind == DenoisingMode::Kind::Spacial) return "Spacial";
  // Doubled braces are fmt's escape for literal ones, so radius 2 prints as Temporal { radius: 2
  // }.
  return fmt::format("Temporal {{ radius: {} }}", mode.radius);
}

std::string to_text(const NlmTuning& t) {
  return "NlmTuning { search_radius: " + opt_u32(t.search_radius) +
         ", patch_radius: " + opt_u32(t.patch_radius) + ", strength: " + opt_f32(t.strength) +
         ", self_weight: " + opt_f32(t.self_weight) + " }";
}

std::string to_text(const NlmeansOptions& o) {
  return "NlmeansOptions { prefilter: " + settings::to_text(o.prefilter) +
         ", motion_compensation: " + settings::to_text(o.motion_compensation) +
         ", tuning: " + to_text(o.tuning) + " }";
}

std::string to_text(const NlmeansHqOptions& o) {
  return "NlmeansHqOptions { nlm: " + to_text(o.nlm) + ", hq: " + settings::to_text(o.hq) + " }";
}

// The binding goes by position, not by name, so its order must follow the record's declaration.
// Two swapped floats would still compile and print under each other's label.
std::string to_text(const Nl4dOptions& o) {
  // Every field by name: a field added to the record without its place here
  // fails to compile (the binding must name them all).
  const auto& [motion, sigma, sigma_scale, thsad_scale, refine, spatial_radius, lambda_ht,
               lambda_ht_scale, c_min, kaiser_beta, windowed_noise_estimation, field_lambda,
               noise_map, flat_boost, chroma_flat_boost, shadow_soften, flat_texture_cut,
               pooled_threshold] = o;
  return "Nl4dOptions { motion: " + settings::to_text(motion) + ", sigma: " + opt_f32(sigma) +
         ", sigma_scale: " + f32(sigma_scale) + ", thsad_scale: " + f32(thsad_scale) +
         ", refine: " + std::to_string(refine) +
         ", spatial_radius: " + std::to_string(spatial_radius) +
         ", lambda_ht: " + opt_f32(lambda_ht) + ", lambda_ht_scale: " + f32(lambda_ht_scale) +
         ", c_min: " + f32(c_min) + ", kaiser_beta: " + f32(kaiser_beta) +
         ", windowed_noise_estimation: " + bool_text(windowed_noise_estimation) +
         ", field_lambda: " + f32(field_lambda) + ", noise_map: " + bool_text(noise_map) +
         ", flat_boost: " + f32(flat_boost) + ", chroma_flat_boost: " + f32(chroma_flat_boost) +
         ", shadow_soften: " + f32(shadow_soften) + ", flat_texture_cut: " + f32(flat_texture_cut) +
         ", pooled_threshold: " + bool_text(pooled_threshold) + " }";
}

std::string to_text(const Algorithm& algorithm) {
  return std::visit(Overloaded{
                        [](const NlmeansOptions& o) { return "Nlmeans(" + to_text(o) + ")"; },
                        [](const NlmeansHqOptions& o) { return "NlmeansHq(" + to_text(o) + ")"; },
                        [](const Nl4dOptions& o) { return "Nl4d(" + to_text(o) + ")"; },
                    },
                    algorithm);
}

std::string to_text(EdgePadding edges) {
  return edges == EdgePadding::Repeat ? "Repeat" : "Shifted";
}

std::string to_text(const WindowSpan& span) {
  return fmt::format("WindowSpan {{ behind: {}, ahead: {}, edges: {} }}", span.behind, span.ahead,
                     to_text(span.edges));
}

}  // namespace lumivex::core
