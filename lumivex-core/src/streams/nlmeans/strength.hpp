// The filtering strength an NL-means stream starts from and the refusal of a
// strength whose patch weights cannot be normalised in f32.
//
// Owns: initial_strength and check_weight_normalisers. Depends on:
// model/nlm_params.hpp and the noise estimator's floor; never on a device.
// Thread safety: pure functions.
#pragma once

#include "lumivex/error.hpp"
#include "model/nlm_params.hpp"

namespace lumivex::core::streams::nlmeans {

// The initial filtering strength h in 8-bit units: from the fixed sigma with
// automatic strength, else the strength itself.
float initial_strength(const model::NlmParams& params);

// Refuses parameters whose patch weights' normaliser is not finite in f32
// at the initial strength, at the lowest level the noise measurement
// reports, or for the NL-means pilot: a strength or sigma so small that h^2
// underflows makes it infinite, and infinity times a zero distance turns
// every weight into NaN. The message names the strength and the normaliser.
Result<void> check_weight_normalisers(const model::NlmParams& params);

}  // namespace lumivex::core::streams::nlmeans
