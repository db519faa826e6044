// Device functions shared by the motion kernels, as dialect includes.
//
// Owns: the dialect text of clamp_i32 and of the block-matching steps (tile
// staging, candidate sums, the winner's scan). Depends on: nothing (the text
// follows lumivex-gpu's dialect contract). Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::nlmeans::kernels {

// clamp_i32(v, n): v brought into [0, n - 1], the nearest edge pixel, for
// n >= 1. Needs nothing.
inline constexpr std::string_view kClampI32Source = R"(
int clamp_i32(int v, int n) {
  if (v < 0) {
    return 0;
  }
  if (v >= n) {
    return n - 1;
  }
  return v;
}
)";

// Block matching over one block per workgroup: the block of `centre` staged
// in the shared `tile`, the sum of absolute differences of every candidate
// offset in the shared `sads`, and thread 0's scan for the winner. Needs
// BLKSIZE and SEARCH_RADIUS (uint constants), the buffers `centre` and
// `neighbour` (float planes of w x h pixels, row-major) and the shared arrays
// `tile` (BLKSIZE^2 floats) and `sads` (MC_CANDIDATES floats); comes after
// kClampI32Source.
inline constexpr std::string_view kBlockMatchSource = R"(
#define MC_SIDE (2u * SEARCH_RADIUS + 1u)
#define MC_CANDIDATES (MC_SIDE * MC_SIDE)
// The candidate of offset (0, 0) from the seed.
#define MC_CENTRE ((MC_SIDE + 1u) * SEARCH_RADIUS)

// Copies the block whose origin is (ox, oy) into `tile`, each pixel clamped
// into the plane; the workgroup's threads stride over the block.
void stage_tile(int ox, int oy, int w, int h) {
  for (uint r = gl_LocalInvocationID.y; r < BLKSIZE; r += gl_WorkGroupSize.y) {
    uint row = uint(clamp_i32(oy + int(r), h)) * uint(w);
    for (uint c = gl_LocalInvocationID.x; c < BLKSIZE; c += gl_WorkGroupSize.x) {
      tile[r * BLKSIZE + c] = centre[row + uint(clamp_i32(ox + int(c), w))];
    }
  }
}

// Sum of |tile - neighbour| over the block displaced by (cx, cy), rows outer
// and columns inner, each neighbour pixel clamped into the plane.
float block_sad(int ox, int oy, int cx, int cy, int w, int h) {
  float sad = 0.0;
  for (uint r = 0u; r < BLKSIZE; ++r) {
    uint row = uint(clamp_i32(oy + int(r) + cy, h)) * uint(w);
    for (uint c = 0u; c < BLKSIZE; ++c) {
      float d = tile[r * BLKSIZE + c] - neighbour[row + uint(clamp_i32(ox + int(c) + cx, w))];
      sad = sad + abs(d);
    }
  }
  return sad;
}

// Offset of candidate k from the seed.
int candidate_dx(uint k) { return int(k % MC_SIDE) - int(SEARCH_RADIUS); }
int candidate_dy(uint k) { return int(k / MC_SIDE) - int(SEARCH_RADIUS); }

// The sums of the candidates around the seed (sx, sy); thread p of the
// workgroup takes candidates p, p + G, ..., G its thread count.
void fill_sads(int ox, int oy, int sx, int sy, int w, int h) {
  uint g = gl_WorkGroupSize.x * gl_WorkGroupSize.y;
  for (uint k = gl_LocalInvocationIndex; k < MC_CANDIDATES; k += g) {
    sads[k] = block_sad(ox, oy, sx + candidate_dx(k), sy + candidate_dy(k), w, h);
  }
}

// The winning candidate: the first strict minimum in ascending order, unless
// the seed's own sum is not above it. `best` receives the winning sum (1e30
// when no sum is below 1e30).
uint best_candidate(INOUT(float) best) {
  best = 1.0e30;
  uint win = MC_CENTRE;
  for (uint k = 0u; k < MC_CANDIDATES; ++k) {
    if (sads[k] < best) {
      best = sads[k];
      win = k;
    }
  }
  if (sads[MC_CENTRE] <= best) {
    best = sads[MC_CENTRE];
    win = MC_CENTRE;
  }
  return win;
}
)";

}  // namespace lumivex::core::nlmeans::kernels
