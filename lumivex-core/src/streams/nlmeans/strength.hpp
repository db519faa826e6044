// The filtering strength an NL-means stream starts from, the refusal of a
// strength whose patch weights cannot be normalised in f32, and the least
// weight its finish gives the centre pixel.
//
// Owns: initial_strength, check_weight_normalisers, centre_floor and
// kTemporalCentreShare. Depends on:
// model/nlm_params.hpp and the noise estimator's floor; never on a device.
// Thread safety: pure functions.
#pragma once

#include <array>
#include <optional>

#include "lumivex/error.hpp"
#include "model/nlm_params.hpp"

namespace lumivex::core::streams::nlmeans {

// The initial filtering strength h in 8-bit units: from the fixed sigma with
// automatic strength, else the strength itself.
float initial_strength(const model::NlmParams& params);
// The same for `strength` in place of the parameters' own (a lone window's).
float initial_strength(const model::NlmParams& params, float strength);

// Refuses parameters whose patch weights' normaliser is not finite in f32
// at the initial strength, at the lowest level the noise measurement
// reports, or for the NL-means pilot: a strength or sigma so small that h^2
// underflows makes it infinite, and infinity times a zero distance turns
// every weight into NaN. The message names the strength and the normaliser.
Result<void> check_weight_normalisers(const model::NlmParams& params);

// The share of a true match's weight below which the fast variant's centre
// pixel never weighs in a temporal window (docs/benchmarks.md, "The centre
// pixel's weight in a window of frames"), and the least that share may
// come to: with a strength so far below the noise that a true match weighs
// under a thousandth, no candidate is worth a share of the pixel, and one
// that weighs next to nothing must not outweigh it.
inline constexpr float kTemporalCentreShare = 0.7f;
inline constexpr float kTemporalCentreLeast = 0.001f;

// The least weight of the centre pixel, before self_weight, in the finish of
// an output frame of a stream whose weight normaliser is `h2_inv_norm`, and
// whose noise reading gives `match_levels` (NoiseReading::match_levels).
// kCentreFloor spatially and in the hq variant, whose noise offset lets a
// true match weigh about 1. In the fast variant's temporal windows, the
// share kTemporalCentreShare of what a true match weighs there,
// exp(-match_distance x h2_inv_norm): a true match of another frame differs
// from the centre by the noise of two frames, and at the strengths that suit
// a window of frames (about the noise) it weighs 0.05 to 0.2, so a floor
// of 0.3 outweighed the neighbours that match and cost textured clips up to
// 1 dB. Never below kTemporalCentreLeast; without a reading, kCentreFloor.
float centre_floor(const model::NlmParams& params, float h2_inv_norm,
                   const std::optional<std::array<float, 3>>& match_levels);

}  // namespace lumivex::core::streams::nlmeans
