// The assembly of an NL4D stream's parameters from its NL-means parameters and
// its NL4D options.
//
// Owns: assemble_nl4d_params and default_lambda_ht. Depends on:
// denoiser_options.hpp, model/nl4d_params.hpp and model/nlm_params.hpp; never on the
// GPU runtime. Thread safety: pure functions.
#pragma once

#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/error.hpp"
#include "model/nl4d_params.hpp"
#include "model/nlm_params.hpp"

namespace lumivex::core::streams::nl4d {

// The hard-threshold factor used when the options give none, by stream kind.
float default_lambda_ht(StreamKind kind);

// Builds the NL4D parameters from NL-means parameters that already passed
// validation. Fails without a temporal window or with a lambda_ht_scale
// outside [0.1, 10.0].
Result<model::Nl4dParams> assemble_nl4d_params(const model::NlmParams& nlm,
                                               const Nl4dOptions& options);

}  // namespace lumivex::core::streams::nl4d
