// CPU references of the separable NL-means kernels, written from their
// definitions: frame rings of `lanes` floats per pixel and `slots` slots,
// planes of width x height floats, every read outside the frame clamped to the
// nearest edge pixel, every sum in the kernels' order.
//
// Owns: test references only. Depends on: the standard library. Thread
// safety: pure functions.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/accumulators.hpp"

namespace lumivex::test::kernels::nlmeans::separable {

struct Ring {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t lanes = 1;
  uint32_t channels = 1;
  uint32_t slots = 1;
  std::vector<float> data;  // ((slot x height + y) x width + x) x lanes + lane

  const float* pixel(uint32_t slot, int32_t x, int32_t y) const;  // clamped
};

using Plane = std::vector<float>;

Plane distance(const Ring& ring, uint32_t frame_t, uint32_t frame_q, int32_t q_x, int32_t q_y);
// Both planes 0 where p + q lies outside the frame.
std::pair<Plane, Plane> distance_pair(const Ring& ring, uint32_t frame_t, uint32_t frame_fwd,
                                      uint32_t frame_bwd, int32_t q_x, int32_t q_y);
Plane horizontal_sum(const Plane& in, uint32_t width, uint32_t height, uint32_t patch_radius);
// The pair's horizontal sums: a column outside the frame adds 0, since a
// neighbour's patch distance leaves out the positions past the edge.
Plane horizontal_sum_pair(const Plane& in, uint32_t width, uint32_t height, uint32_t patch_radius);
Plane vertical_weight(const Plane& in, uint32_t width, uint32_t height, uint32_t patch_radius,
                      float h2_inv_norm, float noise_offset);

using test::Accumulators;

struct Confidence {
  bool on = false;
  // A pixel past the inner_x inner columns and inner_y inner rows takes the
  // nearest inner block.
  uint32_t step = 1, blocks_x = 1, blocks_y = 1, inner_x = 1, inner_y = 1;
  std::vector<float> fwd, bwd;
};

// nlm_accumulate with one weight plane as both weights: pixel p adds its
// partner p + q with the weight at p and p - q with the weight at p - q
// (clamped), both partners from slot `frame`.
void accumulate(const Plane& weights, const Ring& ring, uint32_t frame, int32_t q_x, int32_t q_y,
                Accumulators& acc);

// The factors of each partner's weights (0 for a repeat padding the clip).
struct Keep {
  float fwd = 1.0f, bwd = 1.0f;
};

// The pair's last pass: a neighbour's patch distance sums only the rows
// inside the frame (the backward one around p - q), is scaled by the patch's
// size over the positions whose pixel and candidate both lie inside the frame,
// and a partner outside the frame weighs nothing.
void vweight_pair_accumulate(const Plane& hsum_fwd, const Plane& hsum_bwd, const Ring& ring,
                             uint32_t patch_radius, uint32_t frame_fwd, uint32_t frame_bwd,
                             int32_t q_x, int32_t q_y, float h2_inv_norm, float noise_offset,
                             const Confidence& conf, Accumulators& acc, Keep keep = {});

}  // namespace lumivex::test::kernels::nlmeans::separable
