// Parameters of one NL4D stream and their assembly from the stream's
// NL-means parameters and NL4D options.
//
// Owns: Nl4dParams and assemble_nl4d_params. Depends on: denoiser_options.hpp
// and nlmeans/params.hpp; never on the GPU runtime. Thread safety: plain
// values and pure functions.
#pragma once

#include <cstdint>

#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/error.hpp"
#include "nlmeans/params.hpp"

namespace lumivex::core::nl4d {

// The NL4D stream validates these itself, its NL-means record among them.
struct Nl4dParams {
  nlmeans::NlmParams nlm{};
  uint32_t temporal_radius = 0;
  uint32_t refine = 0;
  uint32_t spatial_radius = 0;
  float lambda_ht = 0.0f;
  float c_min = 0.0f;
  float kaiser_beta = 0.0f;
  float field_lambda = 0.0f;
  float flat_boost = 0.0f;
  float chroma_flat_boost = 0.0f;
  float shadow_soften = 0.0f;
  float flat_texture_cut = 0.0f;
  bool noise_map = false;
  bool pooled = false;
  friend bool operator==(const Nl4dParams&, const Nl4dParams&) = default;
};

// The hard-threshold factor used when the options give none, by stream kind.
float default_lambda_ht(StreamKind kind);

// Builds the NL4D parameters from NL-means parameters that already passed
// validation. Fails without a temporal window or with a lambda_ht_scale
// outside [0.1, 10.0].
Result<Nl4dParams> assemble_nl4d_params(const nlmeans::NlmParams& nlm, const Nl4dOptions& options);

}  // namespace lumivex::core::nl4d
