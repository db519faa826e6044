/*
 * Turns a named preset into the mode and options of an NL4D stream. A preset supplies its own
 * temporal and spatial radius, while the other option values here are the same for every preset.
 */
#include "lumivex/core/nl4d_presets.hpp"

#include <optional>

namespace lumivex::core {

DenoisingMode Nl4dPreset::mode() const { return DenoisingMode::temporal(temporal_radius); }

Nl4dOptions Nl4dPreset::options() const {
  return {.motion = preset_motion_search(),
          .sigma = std::nullopt,  // measured
          .sigma_scale = 1.0f,
          .thsad_scale = 1.0f,
          .refine = 2,
          .spatial_radius = spatial_radius,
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

// The match is exact, case included. The pointer refers to the entry in kNl4dPresets itself, so
// the caller must not free it, and must handle nullptr for an unknown name.
const Nl4dPreset* nl4d_preset(std::string_view name) {
  for (const Nl4dPreset& p : kNl4dPresets) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

settings::MotionSearch preset_motion_search() {
  // The step is 16 - 8 = 8, so 2 blocks cover a patch axis, within the 4 that Nl4dParams::validate
  // allows.
  return {.blksize = 16,
          .overlap = 8,
          .search_radius = 4,
          .pyramid_levels = 2,
          .estimation = settings::MotionEstimation::automatic()};
}

}  // namespace lumivex::core
