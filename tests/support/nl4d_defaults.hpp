// The NL4D options of the front end's "base" preset, the ones NL4D runs with
// when a script sets none, written out once for the tests: the front end's
// tests expect exactly these, and the stream tests start from them.
//
// Owns: base_nl4d_options. Depends on: the engine's public option records
// only. Thread safety: a pure function.
#pragma once

#include <optional>

#include "lumivex/core/denoiser_options.hpp"

namespace lumivex::test {

inline core::Nl4dOptions base_nl4d_options() {
  core::Nl4dOptions o;
  o.motion = {16, 8, 4, 2, core::settings::MotionEstimation::automatic()};
  o.sigma = std::nullopt;
  o.sigma_scale = 1.0f;
  o.thsad_scale = 1.0f;
  o.refine = 2;
  o.spatial_radius = 9;
  o.lambda_ht = std::nullopt;
  o.lambda_ht_scale = 1.0f;
  o.c_min = 0.05f;
  o.kaiser_beta = 2.0f;
  o.windowed_noise_estimation = true;
  o.field_lambda = 1.0f;
  o.noise_map = true;
  o.flat_boost = 1.75f;
  o.chroma_flat_boost = 1.5f;
  o.shadow_soften = 0.65f;
  o.flat_texture_cut = 0.21f;
  o.pooled_threshold = true;
  return o;
}

}  // namespace lumivex::test
