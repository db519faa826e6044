#include "streams/nl4d/options.hpp"

#include <fmt/format.h>

#include <cmath>

#include "lumivex/core/parameter_rules.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

constexpr float kLambdaHtChroma = 3.234f;
constexpr float kLambdaHtLuma = 4.158f;

}  // namespace

float default_lambda_ht(StreamKind kind) {
  return kind == StreamKind::Chroma ? kLambdaHtChroma : kLambdaHtLuma;
}

Result<model::Nl4dParams> assemble_nl4d_params(const model::NlmParams& nlm,
                                               const Nl4dOptions& options) {
  if (nlm.temporal_radius == 0) {
    return fail(
        "nl4d needs a temporal window, set DenoiserOptions::mode to DenoisingMode::Temporal");
  }
  const float scale = options.lambda_ht_scale;
  if (auto ok = rules::lambda_ht_scale(scale); !ok) return std::unexpected(std::move(ok.error()));
  model::Nl4dParams p;
  p.services = nlm.services();
  p.temporal_radius = nlm.temporal_radius;
  p.refine = options.refine;
  p.spatial_radius = options.spatial_radius;
  p.lambda_ht = scale * options.lambda_ht.value_or(default_lambda_ht(nlm.stream_kind));
  p.c_min = options.c_min;
  p.kaiser_beta = options.kaiser_beta;
  p.field_lambda = options.field_lambda;
  p.flat_boost = options.flat_boost;
  p.chroma_flat_boost = options.chroma_flat_boost;
  p.shadow_soften = options.shadow_soften;
  p.flat_texture_cut = options.flat_texture_cut;
  p.noise_map = options.noise_map;
  p.pooled = options.pooled_threshold;
  return p;
}

Result<void> check_nl4d_request(const model::Nl4dParams& given, uint32_t width, uint32_t height) {
  if (auto ok = given.validate(); !ok) return ok;
  if (auto ok = model::check_frame_size(width, height); !ok) return ok;
  model::ServiceParams services = given.services;
  services.temporal_radius = given.temporal_radius;
  return services.validate();
}

}  // namespace lumivex::core::streams::nl4d
