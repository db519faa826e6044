// A CPU reference of the fused pair-window kernels, written from their
// definition and independent of the device body: for every pixel p and
// offset q of the window, the patch distances of p in the centre frame to
// p + q in the forward and p - q in the backward frame (on the guide ring),
// counting only the positions whose pixel and candidate lie inside the frame
// and scaled by the patch's size over their number (a candidate outside the
// frame weighs nothing), Welsch weights, optional confidence of the pixel's block, each weight then
// scaled by its frame's keep factor (0 for a repeat padding the clip's end),
// and both partners (from the input ring) added into the accumulators. Frames are flat float
// vectors of n lanes per pixel, pixel (x, y) of slot f at
// ((f x height + y) x width + x) x n; value reads clamp to the nearest edge pixel.
//
// Owns: test-only reference code. Depends on: the standard library. Thread
// safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "support/accumulators.hpp"

namespace lumivex::test::kernels::nlmeans::pair_window {

using test::Accumulators;

struct Geometry {
  uint32_t n = 1;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 1;
  uint32_t patch_radius = 0;
  uint32_t search_radius = 0;
};

struct Slots {
  uint32_t t = 0, fwd = 0, bwd = 0;
};

// The factors of each neighbour's weights.
struct Keep {
  float fwd = 1.0f, bwd = 1.0f;
};

// Confidence of both neighbours per block of `step` pixels, a pixel past the
// inner_x inner columns and inner_y inner rows taking the nearest inner
// block; nothing when the kernel is built without it.
struct Confidence {
  std::span<const float> fwd, bwd;
  uint32_t step = 1, blocks_x = 1, blocks_y = 1, inner_x = 1, inner_y = 1;
};

void pair_window_reference(const Geometry& g, std::span<const float> input,
                           std::span<const float> guide, Accumulators& acc, Slots slots,
                           float h2_inv_norm, float noise_offset, const Confidence* confidence,
                           Keep keep = {});

}  // namespace lumivex::test::kernels::nlmeans::pair_window
