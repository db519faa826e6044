// Device functions shared by the motion kernels, as dialect includes.
//
// Owns: the dialect text of clamp_i32 and of the block-matching steps in
// both forms (candidate sums, the winner's scan). Depends on: nothing (the text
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

// What both forms of block matching share: the candidate numbering and the
// winner's scan over a table of sums in the shared `sads`. Needs
// SEARCH_RADIUS (uint constant) and the shared array `sads`; comes after
// kClampI32Source.
inline constexpr std::string_view kBlockMatchSource = R"(
#define MC_SIDE (2u * SEARCH_RADIUS + 1u)
#define MC_CANDIDATES (MC_SIDE * MC_SIDE)
// The candidate of offset (0, 0) from the seed.
#define MC_CENTRE ((MC_SIDE + 1u) * SEARCH_RADIUS)

// Offset of candidate k from the seed.
int candidate_dx(uint k) { return int(k % MC_SIDE) - int(SEARCH_RADIUS); }
int candidate_dy(uint k) { return int(k / MC_SIDE) - int(SEARCH_RADIUS); }

// The winning candidate of the table at sads[at ..]: the first strict
// minimum in ascending order, unless the seed's own sum is not above it.
// `best` receives the winning sum (1e30 when no sum is below 1e30).
uint best_candidate(uint at, INOUT(float) best) {
  best = 1.0e30;
  uint win = MC_CENTRE;
  for (uint k = 0u; k < MC_CANDIDATES; ++k) {
    if (sads[at + k] < best) {
      best = sads[at + k];
      win = k;
    }
  }
  if (sads[at + MC_CENTRE] <= best) {
    best = sads[at + MC_CENTRE];
    win = MC_CENTRE;
  }
  return win;
}
)";

// The direct form, one block per workgroup: the block of `centre` staged in
// the shared `tile`, each thread summing whole candidates into `sads`. Needs
// BLKSIZE, the buffers `centre` and `neighbour` (float planes of w x h
// pixels, row-major) and the shared `tile` (BLKSIZE^2 floats) and `sads`
// (MC_CANDIDATES floats); comes after kBlockMatchSource.
inline constexpr std::string_view kBlockMatchDirectSource = R"(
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

// The sums of the candidates around the seed (sx, sy); thread p of the
// workgroup takes candidates p, p + G, ..., G its thread count.
void fill_sads(int ox, int oy, int sx, int sy, int w, int h) {
  uint g = gl_WorkGroupSize.x * gl_WorkGroupSize.y;
  for (uint k = gl_LocalInvocationIndex; k < MC_CANDIDATES; k += g) {
    sads[k] = block_sad(ox, oy, sx + candidate_dx(k), sy + candidate_dy(k), w, h);
  }
}

// The block column of a grid blocks_x wide this workgroup matches (its own
// x position), its sums at sads[at = 0 ..], and `real` (always).
uint match_column(uint blocks_x, INOUT(uint) at, INOUT(bool) real) {
  at = 0u;
  real = true;
  return gl_WorkGroupID.x;
}

// Every candidate sum of the block at (ox, oy) around the seed (sx, sy); every
// thread reaches both barriers. True for the one thread that scans the sums.
bool sum_candidates(uint at, bool real, int ox, int oy, int sx, int sy, int w, int h) {
  stage_tile(ox, oy, w, h);
  barrier();
  fill_sads(ox, oy, sx, sy, w, h);
  barrier();
  return gl_LocalInvocationIndex == 0u;
}
)";

// The fewer-reads form, for devices where every read costs far more than
// arithmetic (a CPU serves each lane's read on its own): a workgroup holds
// MC_GROUP_BLOCKS blocks side by side, and invocation (b, dy) sums the
// MC_SIDE candidates of row dy of block b at once. Along a block row it keeps
// the MC_SIDE neighbour pixels those candidates need in a window that slides
// one column at a time, so a pixel of the block costs two reads (itself and
// the window's new pixel) instead of two per candidate. Every candidate's sum
// adds the same terms in the same order as block_sad (rows outer, columns
// inner), so the sums, and the winners, are those of the direct form bit for
// bit. Needs BLKSIZE and MC_GROUP_BLOCKS (uint constants), the buffers
// `centre` and `neighbour` and the shared `sads` (MC_GROUP_BLOCKS x
// MC_CANDIDATES floats); comes after kBlockMatchSource.
inline constexpr std::string_view kBlockMatchRowsSource = R"(
// The sums of candidates MC_SIDE dy .. MC_SIDE dy + MC_SIDE - 1 of the block
// at (ox, oy) around the seed (sx, sy), into sads[at + MC_SIDE dy ..]. Every
// index into the window and the sums is a constant once the inner loops are
// unrolled, so both stay in registers; each of those loops compares its
// counter itself with a constant (a bound like i + 1 < n leaves the CPU
// adapter's compiler a loop and the array in memory).
void fill_sad_row(uint at, int ox, int oy, int sx, int sy, uint dy, int w, int h) {
  float sad[MC_SIDE];
  float win[MC_SIDE];
  UNROLL for (uint i = 0u; i < MC_SIDE; ++i) {
    sad[i] = 0.0;
  }
  int x_first = ox + sx - int(SEARCH_RADIUS);
  int y_first = oy + sy + int(dy) - int(SEARCH_RADIUS);
  for (uint r = 0u; r < BLKSIZE; ++r) {
    uint crow = uint(clamp_i32(oy + int(r), h)) * uint(w);
    uint nrow = uint(clamp_i32(y_first + int(r), h)) * uint(w);
    // The window before column 0: entry i + 1 holds candidate i's column 0.
    UNROLL for (uint i = 1u; i < MC_SIDE; ++i) {
      win[i] = neighbour[nrow + uint(clamp_i32(x_first + int(i) - 1, w))];
    }
    for (uint c = 0u; c < BLKSIZE; ++c) {
      UNROLL for (uint i = 0u; i < MC_SIDE - 1u; ++i) {
        win[i] = win[i + 1u];
      }
      win[MC_SIDE - 1u] =
          neighbour[nrow + uint(clamp_i32(x_first + int(c) + int(MC_SIDE) - 1, w))];
      float t = centre[crow + uint(clamp_i32(ox + int(c), w))];
      UNROLL for (uint i = 0u; i < MC_SIDE; ++i) {
        float d = t - win[i];
        sad[i] = sad[i] + abs(d);
      }
    }
  }
  UNROLL for (uint i = 0u; i < MC_SIDE; ++i) {
    sads[at + MC_SIDE * dy + i] = sad[i];
  }
}

// The block column of a grid blocks_x wide this invocation sums for (one of
// the workgroup's MC_GROUP_BLOCKS; past the grid's end the last block, with
// `real` false, so it writes nothing) and where its sums start in `sads`.
uint match_column(uint blocks_x, INOUT(uint) at, INOUT(bool) real) {
  uint column = gl_WorkGroupID.x * MC_GROUP_BLOCKS + gl_LocalInvocationID.x;
  real = column < blocks_x;
  at = gl_LocalInvocationID.x * MC_CANDIDATES;
  return min(column, blocks_x - 1u);
}

// Every candidate sum of the block at (ox, oy) around the seed (sx, sy), a
// row of them per invocation; every invocation reaches the barrier. True
// for the one invocation of a real block that scans its sums.
bool sum_candidates(uint at, bool real, int ox, int oy, int sx, int sy, int w, int h) {
  fill_sad_row(at, ox, oy, sx, sy, gl_LocalInvocationID.y, w, h);
  barrier();
  return gl_LocalInvocationID.y == 0u && real;
}
)";

}  // namespace lumivex::core::nlmeans::kernels
