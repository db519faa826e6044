#include "streams/nl4d/options.hpp"

#include "lumivex/core/parameter_rules.hpp"

namespace lumivex::core::streams::nl4d {

Result<model::Nl4dParams> assemble_nl4d_params(const model::NlmParams& nlm,
                                               const Nl4dOptions& options) {
  if (nlm.temporal_radius == 0) {
    return fail(
        "nl4d needs a temporal window, set DenoiserOptions::mode to DenoisingMode::Temporal");
  }
  const float scale = options.lambda_ht_scale;
  if (auto ok = rules::lambda_ht_scale(scale); !ok) return std::unexpected(std::move(ok.error()));
  // NL4D smooths its fields with its own regulariser and keeps the motion
  // search its frames were measured with: the search around no motion is an
  // NL-means stream's. Its noise levels follow what matches leave, as an
  // NL-means stream's do.
  model::ServiceParams services = nlm.services();
  services.motion_still_window = false;
  services.noise_from_matches = true;
  // By name, every field: one the record gains fails to build here until it
  // says where it comes from.
  return model::Nl4dParams{
      .services = services,
      .temporal_radius = nlm.temporal_radius,
      .refine = options.refine,
      .spatial_radius = options.spatial_radius,
      .lambda_ht = scale * options.lambda_ht.value_or(default_lambda_ht(nlm.stream_kind)),
      .c_min = options.c_min,
      .kaiser_beta = options.kaiser_beta,
      .field_lambda = options.field_lambda,
      .flat_boost = options.flat_boost,
      .chroma_flat_boost = options.chroma_flat_boost,
      .shadow_soften = options.shadow_soften,
      .flat_texture_cut = options.flat_texture_cut,
      .noise_map = options.noise_map,
      .pooled = options.pooled_threshold,
  };
}

Result<void> check_nl4d_request(const model::Nl4dParams& given, uint32_t width, uint32_t height) {
  if (auto ok = given.validate(); !ok) return ok;
  if (auto ok = model::check_frame_size(width, height); !ok) return ok;
  model::ServiceParams services = given.services;
  services.temporal_radius = given.temporal_radius;
  return services.validate();
}

}  // namespace lumivex::core::streams::nl4d
