#include "presets.hpp"

#include <optional>

namespace lumivex::vs {

core::DenoisingMode Preset::nlmeans_mode() const {
  return nlmeans_radius == 0 ? core::DenoisingMode::spacial()
                             : core::DenoisingMode::temporal(nlmeans_radius);
}

core::DenoisingMode Preset::nl4d_mode() const { return core::DenoisingMode::temporal(nl4d_radius); }

core::Nl4dOptions Preset::nl4d_options() const {
  return {.motion = motion_search(),
          .sigma = std::nullopt,  // measured
          .sigma_scale = 1.0f,
          .thsad_scale = 1.0f,
          .refine = 2,
          .spatial_radius = nl4d_spatial_radius,
          .lambda_ht = std::nullopt,  // the engine's default of the stream
          .lambda_ht_scale = 1.0f,
          .c_min = 0.05f,
          .kaiser_beta = 2.0f,
          .windowed_noise_estimation = true,
          .field_lambda = 1.0f,
          .noise_map = true,
          .flat_boost = 1.75f,
          .chroma_flat_boost = 1.5f,
          .shadow_soften = 0.65f,
          .flat_texture_cut = 0.21f,
          .pooled_threshold = true};
}

core::settings::MotionSearch motion_search() {
  return {.blksize = 16,
          .overlap = 8,
          .search_radius = 4,
          .pyramid_levels = 2,
          .estimation = core::settings::MotionEstimation::automatic()};
}

core::settings::HqParams nlmeans_hq_defaults() {
  return {.auto_strength = true,
          .noise_floor = true,
          .sigma_override = std::nullopt,  // measured
          .temporal_confidence = true,
          .thsad_scale = 1.0f,
          .sigma_scale = 1.0f,
          .windowed_noise_estimation = true};
}

}  // namespace lumivex::vs
