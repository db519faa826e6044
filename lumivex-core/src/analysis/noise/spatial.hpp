// The spatial noise level of one frame from its 32 x 8 block records: each
// block's level sqrt(pi/2) x mean |residual| / 6 (Immerkaer's estimate on the
// 3x3 mask of nlm_noise_partial), and the 25th percentile of those levels per
// channel, which ignores the blocks whose texture inflates the residual.
//
// Owns: sigma_block_p25_from_partials and the frame-level formula. Depends
// on: noise/stats.hpp and noise/layout.hpp. Thread safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lumivex/error.hpp"

namespace lumivex::core::analysis::noise {

// sqrt(pi / 2) as the f32 literal the levels are scaled with.
inline constexpr float kSqrtHalfPi = 1.2533141f;

// Level of a residual sum over `count` pixels: (sum x 1.2533141) / (count x 6).
float block_level(float residual_sum, uint32_t count);

// Per channel (lane order; 0.0 for lanes past `channels`, and for a channel
// with no interior block) the 25th percentile of the block levels of the
// frame's 32 x 8 block records. `partials` holds the 4 floats of every block
// of a width x height frame in row-major order; blocks without an interior
// pixel are skipped. A NaN level is returned as an error.
Result<std::array<float, 3>> sigma_block_p25_from_partials(std::span<const float> partials,
                                                           uint32_t channels, uint32_t width,
                                                           uint32_t height);

// The level of a whole frame from its residual total over the interior:
// total x 1.2533141 / (f32(height - 2) x f32(width - 2) x 6.0).
float frame_level(float residual_total, uint32_t width, uint32_t height);

}  // namespace lumivex::core::analysis::noise
