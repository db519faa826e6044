// The f32 constants of the temporal noise model. A fraction is the f32
// quotient of its f32 operands, as the model computes it: the sigma floor is
// 0.3f / 255.0f = 0.0011764707, one ulp above the double 0.3 / 255 rounded.
//
// Owns: these constants. Depends on: nothing. Thread safety: constants.
#pragma once

#include <cstdint>

namespace lumivex::core::nlmeans::noise {

// Temporal levels at or below this are frames that did not change.
inline constexpr float kSigmaFloor = 0.3f / 255.0f;
// A block whose mean lane-0 difference reaches this has moved.
inline constexpr float kStaticMeanLimit = 1.5f / 255.0f;
// A quadrant (or cell) measured at its block's match moved apart from its
// block when its mean difference squared, times its samples, reaches this
// many times its variance: four standard errors of its own noise.
inline constexpr float kMovedErrors = 16.0f;
// Levels below this or above the next are clipped blacks and whites.
inline constexpr float kDarkLimit = 4.0f / 255.0f;
inline constexpr float kBrightLimit = 251.0f / 255.0f;
// A matched block with more than this share of its measured samples at 0.0 or
// 1.0 is clipped: the limits cut its noise short.
inline constexpr float kMaxClippedShare = 1.0f / 32.0f;
// The matched statistics search each block's match this far on both axes. A
// best match on the edge of that window is the nearest the search offers to
// a block that may have moved further, not the block's own.
inline constexpr uint32_t kMatchRadius = 8;
// The temporal level is the deviation of a difference of two frames / sqrt 2.
inline constexpr float kSqrt2 = 1.4142135f;

}  // namespace lumivex::core::nlmeans::noise
