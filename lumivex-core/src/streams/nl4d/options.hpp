// The assembly of an NL4D stream's parameters from its NL-means parameters and
// its NL4D options.
//
// Owns: assemble_nl4d_params and check_nl4d_request.
// Depends on: denoiser_options.hpp, model/nl4d_params.hpp and
// model/nlm_params.hpp (the record the facade validated, whose services'
// part the stream keeps); never on a device. Thread safety: pure functions.
#pragma once

#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/error.hpp"
#include "model/nl4d_params.hpp"
#include "model/nlm_params.hpp"

namespace lumivex::core::streams::nl4d {

// Builds the NL4D parameters from NL-means parameters that already passed
// validation. Fails without a temporal window or with a lambda_ht_scale
// outside [0.1, 10.0].
Result<model::Nl4dParams> assemble_nl4d_params(const model::NlmParams& nlm,
                                               const Nl4dOptions& options);

// The refusals of an NL4D stream of width x height that need no device, in
// the order its construction meets them: the NL4D rules, the smallest frame
// of the patch grid and the rules of its services' record (with its temporal
// radius). Creation runs them before any device work, so a refused stream
// starts nothing.
Result<void> check_nl4d_request(const model::Nl4dParams& params, uint32_t width, uint32_t height);

}  // namespace lumivex::core::streams::nl4d
