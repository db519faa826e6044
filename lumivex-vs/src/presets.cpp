/*
 * Turns a preset's NLMeans radius into an engine mode, with radius 0 needing the spatial mode
 * because there is no window, and builds the hq variant's starting options.
 */
#include "presets.hpp"

#include <optional>

namespace lumivex::vs {

core::DenoisingMode Preset::nlmeans_mode() const {
  return nlmeans_radius == 0 ? core::DenoisingMode::spacial()
                             : core::DenoisingMode::temporal(nlmeans_radius);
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
