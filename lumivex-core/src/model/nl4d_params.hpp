// The validated parameters of one NL4D stream and the frame sizes its
// collaborative filter accepts.
//
// Owns: Nl4dParams, its validation and check_frame_size. Depends on:
// model/service_params.hpp (its services' record) and lumivex/error.hpp; never
// on the GPU runtime. Thread safety: plain values and pure functions.
#pragma once

#include <cstdint>

#include "lumivex/error.hpp"
#include "model/service_params.hpp"

namespace lumivex::core::model {

// Patches are 8 x 8 pixels.
inline constexpr uint32_t kPatchSize = 8;
// Packed patch positions hold each origin axis in 13 bits, so the largest
// origin is 8191 and the largest frame side 8191 + 8.
inline constexpr uint32_t kMaxFrameSide = 8191 + kPatchSize;

// Every field is given where the record is made (filled by name, with no
// default: a field left out fails the build, a missing field initializer being
// an error).
struct Nl4dParams {
  // What the stream's services take: channel layout, noise reading, motion
  // compensation and its blocks. The stream sets their temporal_radius to
  // ours.
  ServiceParams services;
  uint32_t temporal_radius;  // r, 1..=8: 2r + 1 frames per window
  uint32_t refine;           // 1..=4: trajectory refinement half-width
  uint32_t spatial_radius;   // 1..=16: spatial search half-width
  float lambda_ht;           // > 0: hard-threshold multiplier
  float c_min;               // [0, 1): block confidence that gates a trajectory step
  float kaiser_beta;         // [0, 8]: aggregation window
  float field_lambda;        // >= 0: motion-field smoothing, 0 off
  float flat_boost;          // [1, 3]: luma strength of flat cells
  float chroma_flat_boost;   // [1, 3]: chroma strength of flat cells
  float shadow_soften;       // [0.1, 1]: luma strength of dark cells
  float flat_texture_cut;    // [0, 1]: texture cut of flat cells, 1 off
  bool noise_map;            // strength map and noise curve from the noise analysis
  bool pooled;               // pooled instead of plain hard threshold

  // Success, or the text of the first rule broken (rules in a fixed order).
  Result<void> validate() const;

  friend bool operator==(const Nl4dParams&, const Nl4dParams&) = default;
};

// The frame sizes the patch grid accepts: both sides at least 8 (one patch)
// and at most kMaxFrameSide (packed positions).
Result<void> check_frame_size(uint32_t width, uint32_t height);

}  // namespace lumivex::core::model
