/*
 * Works out, on the CPU, the numbers the device results are compared with. The transforms and the
 * threshold change arrays in place: a forward ladder gives coefficients, the matching variance
 * ladder puts variances in the same order, pooled_threshold zeroes weak coefficients, and an
 * inverse ladder run with the same size leads back to samples. The searches form a second,
 * separate path, in which the packed positions listed by spatial_search serve as seeds for
 * trajectory_grid. No state is kept between calls.
 */
#include "lumivex-core/kernels/collab/fused/reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumivex::test::kernels::collab::fused {

namespace {

// One over the square root of two, so forward then inverse restores the input up to rounding: 3
// and 1 become 2.828 and 1.414, then 3 and 1 again.
constexpr float kHaar = 0.707106769f;
constexpr float kEmpty = 3.0e38f;

// Sums go to the first half of the rows and differences to the second, so the next shorter level
// works on the sums alone. The column is copied first because the outputs overwrite rows still to
// be read.
void haar_level_fwd(Coefficients& coef, uint32_t len) {
  const uint32_t h = len / 2;
  for (uint32_t c = 0; c < 8; ++c) {
    float x[8];
    for (uint32_t i = 0; i < len; ++i) x[i] = coef[8 * i + c];
    for (uint32_t j = 0; j < h; ++j) {
      coef[8 * j + c] = (x[2 * j] + x[2 * j + 1]) * kHaar;
      coef[8 * (h + j) + c] = (x[2 * j] - x[2 * j + 1]) * kHaar;
    }
  }
}

void haar_level_inv(Coefficients& coef, uint32_t len) {
  const uint32_t h = len / 2;
  for (uint32_t c = 0; c < 8; ++c) {
    float x[8];
    for (uint32_t i = 0; i < len; ++i) x[i] = coef[8 * i + c];
    for (uint32_t j = 0; j < h; ++j) {
      coef[8 * (2 * j) + c] = (x[j] + x[h + j]) * kHaar;
      coef[8 * (2 * j + 1) + c] = (x[j] - x[h + j]) * kHaar;
    }
  }
}

// A scaled sum and a scaled difference of independent values have the same variance, the mean of
// the two inputs, so both halves receive it.
void variance_level(Variances& var, uint32_t len) {
  const uint32_t h = len / 2;
  const Variances v = var;
  for (uint32_t j = 0; j < h; ++j) var[j] = var[h + j] = (v[2 * j] + v[2 * j + 1]) * 0.5f;
}

// The strided forms on an 8-entry array.
enum class Level { Forward, Inverse, Variance };

void strided_level(std::array<float, 8>& x, uint32_t base, uint32_t stride, uint32_t len,
                   Level kind) {
  const uint32_t h = len / 2;
  float s[8];
  for (uint32_t i = 0; i < len; ++i) s[i] = x[base + i * stride];
  for (uint32_t j = 0; j < h; ++j) {
    switch (kind) {
      case Level::Forward:
        x[base + j * stride] = (s[2 * j] + s[2 * j + 1]) * kHaar;
        x[base + (h + j) * stride] = (s[2 * j] - s[2 * j + 1]) * kHaar;
        break;
      case Level::Inverse:
        x[base + 2 * j * stride] = (s[j] + s[h + j]) * kHaar;
        x[base + (2 * j + 1) * stride] = (s[j] - s[h + j]) * kHaar;
        break;
      case Level::Variance:
        x[base + j * stride] = x[base + (h + j) * stride] = (s[2 * j] + s[2 * j + 1]) * 0.5f;
        break;
    }
  }
}

// Forward and variance go from the long level to the short one; the inverse must undo the short
// level first. A count of 1 leaves the entries alone.
void strided_ladder(std::array<float, 8>& x, uint32_t base, uint32_t stride, uint32_t count,
                    Level kind) {
  if (kind == Level::Inverse) {
    if (count >= 2) strided_level(x, base, stride, 2, kind);
    if (count >= 4) strided_level(x, base, stride, 4, kind);
  } else {
    if (count >= 4) strided_level(x, base, stride, 4, kind);
    if (count >= 2) strided_level(x, base, stride, 2, kind);
  }
}

// Frames of one seed are adjacent and seeds lie `frames` entries apart. With frames = 2, the frame
// axis runs from bases 0, 2, 4 and 6 at stride 1, the seed axis from bases 0 and 1 at stride 2.
// The inverse takes the axes in reverse order.
void grid_axes(std::array<float, 8>& g, uint32_t frames, Level kind) {
  const uint32_t seeds = 8 / frames;
  auto frame_axis = [&] {
    for (uint32_t s = 0; s < seeds; ++s) strided_ladder(g, s * frames, 1, frames, kind);
  };
  auto seed_axis = [&] {
    for (uint32_t f = 0; f < frames; ++f) strided_ladder(g, f, frames, seeds, kind);
  };
  if (kind == Level::Inverse) {
    seed_axis();
    frame_axis();
  } else {
    frame_axis();
    seed_axis();
  }
}

void grid_columns(Coefficients& coef, uint32_t frames, Level kind) {
  for (uint32_t c = 0; c < 8; ++c) {
    std::array<float, 8> g;
    for (uint32_t m = 0; m < 8; ++m) g[m] = coef[8 * m + c];
    grid_axes(g, frames, kind);
    for (uint32_t m = 0; m < 8; ++m) coef[8 * m + c] = g[m];
  }
}

// The floor keeps a zero variance or profile factor from dividing by zero.
float floored_reciprocal(float x) { return 1.0f / std::max(x, 1e-20f); }

}  // namespace

// Only levels that fit in k run: k = 4 or 6 transforms rows 0 to 3 and leaves the rest untouched.
void stack_haar_fwd(Coefficients& coef, uint32_t k) {
  for (uint32_t len : {8u, 4u, 2u}) {
    if (k >= len) haar_level_fwd(coef, len);
  }
}

void stack_haar_inv(Coefficients& coef, uint32_t k) {
  for (uint32_t len : {2u, 4u, 8u}) {
    if (k >= len) haar_level_inv(coef, len);
  }
}

void stack_variance_ladder(Variances& var, uint32_t k) {
  for (uint32_t len : {8u, 4u, 2u}) {
    if (k >= len) variance_level(var, len);
  }
}

void grid_fwd(Coefficients& coef, uint32_t frames) { grid_columns(coef, frames, Level::Forward); }
void grid_inv(Coefficients& coef, uint32_t frames) { grid_columns(coef, frames, Level::Inverse); }
void grid_variance(Variances& var, uint32_t frames) { grid_axes(var, frames, Level::Variance); }

// Each coefficient is judged by its normalised energy pooled with its neighbours in u and c at the
// same stack position m.
std::array<float, 8> pooled_threshold(std::array<Coefficients, 8>& coefs,
                                      const std::array<Variances, 8>& stack_var,
                                      const std::array<float, 8>& profile, uint32_t member_count,
                                      float pool_lambda, float plain_lambda) {
  const std::array<Coefficients, 8> in = coefs;
  std::array<float, 8> kept{};
  const float t2 = pool_lambda * pool_lambda;
  for (uint32_t m = 0; m < 8; ++m) {
    // Every lane's energies of this stack position, from the entry values.
    float energy[8][8];
    float v[8];
    for (uint32_t u = 0; u < 8; ++u) {
      v[u] = stack_var[u][m] * profile[u];
      const float inv = floored_reciprocal(v[u]);
      for (uint32_t c = 0; c < 8; ++c) {
        const float x = in[u][8 * m + c];
        // The coefficient at u = 0, c = 0 is left out of the pools, or its large mean would keep
        // its neighbours alive.
        energy[u][c] = (u == 0 && c == 0) ? 0.0f : ((x * x) * inv) * floored_reciprocal(profile[c]);
      }
    }
    for (uint32_t u = 0; u < 8; ++u) {
      const float n = (1.0f + (u > 0 ? 1.0f : 0.0f)) + (u < 7 ? 1.0f : 0.0f);
      float kept_profile = 0.0f;
      for (uint32_t c = 0; c < 8; ++c) {
        float pool =
            (energy[u][c] + (u < 7 ? energy[u + 1][c] : 0.0f)) + (u > 0 ? energy[u - 1][c] : 0.0f);
        if (c > 0) pool += energy[u][c - 1];
        if (c < 7) pool += energy[u][c + 1];
        // The count must equal the number of energies really pooled, since the threshold scales
        // with it. At u = 1, c = 0, n is 3 but one neighbour is the excluded entry; with c = 1
        // added, the count is 3 again.
        float count = n + 2.0f;
        if (c == 0) count = n + (u == 1 ? 0.0f : 1.0f);
        if (c == 1) count = n + (u == 0 ? 1.0f : 2.0f);
        if (c == 7) count = n + 1.0f;
        const float x = in[u][8 * m + c];
        bool keep = pool >= t2 * count;
        if (c == 0) {
          const bool plain = std::fabs(x) >= plain_lambda * std::sqrt(v[u] * profile[c]);
          // The excluded entry has no energy of its own, so it is tested by plain magnitude, and
          // at m = 0 it is kept whatever its size.
          keep = u == 0 ? plain : keep;
          if (m == 0) keep = keep || u == 0;
        }
        // Positions from member_count on pass through unchanged and add nothing to the kept
        // variance.
        const bool valid = m < member_count;
        kept_profile += keep ? profile[c] : 0.0f;
        coefs[u][8 * m + c] = (valid && !keep) ? 0.0f : x;
      }
      if (m < member_count) kept[u] += kept_profile * v[u];
    }
  }
  return kept;
}

// Averages the map cells under the patch's four corners. At x = 10 the columns are 1 and 2; at x =
// 8 both are 1, so that cell counts twice. Only the far cell is clamped, so x / 8 and y / 8 must
// already lie in the map.
float strength_map_scale(const std::vector<float>& map, uint32_t map_cols, uint32_t map_rows,
                         uint32_t x, uint32_t y) {
  const uint32_t cx0 = x / 8, cx1 = std::min((x + 7) / 8, map_cols - 1);
  const uint32_t cy0 = y / 8, cy1 = std::min((y + 7) / 8, map_rows - 1);
  return (((map[cy0 * map_cols + cx0] + map[cy0 * map_cols + cx1]) + map[cy1 * map_cols + cx0]) +
          map[cy1 * map_cols + cx1]) *
         0.25f;
}

std::array<uint32_t, 2> covering_blocks(uint32_t pos, uint32_t blocks, uint32_t blk_step,
                                        uint32_t blksize) {
  // The last block starting at or before pos; blocks must be at least 1 or the subtraction wraps.
  const uint32_t hi = std::min(pos / blk_step, blocks - 1);
  // Taking the maximum first keeps the unsigned difference from wrapping. With step 8 and size 16,
  // pos 8 gives over = 0 and blocks 0 to 1, while pos 10 gives over = 2 and block 1 alone.
  const uint32_t over = std::max(pos + 8, blksize) - blksize;
  const uint32_t lo = std::min((over + blk_step - 1) / blk_step, hi);
  return {lo, hi};
}

namespace {

// Brings sums over one or two channels to the scale of three, so distances stay comparable across
// layouts.
float channel_scale(uint32_t channels) {
  return channels == 1 ? 3.0f : channels == 2 ? 1.5f : 1.0f;
}

float pixel(const SearchFrames& f, uint32_t x, uint32_t y, uint32_t slot, uint32_t c) {
  return f.ring[((size_t{slot} * f.height + y) * f.width + x) * f.lanes + c];
}

// The distance between the patch at (px, py) of the centre slot and the
// candidate at (x, y) of `slot`, summed per lane and then by the butterfly.
float distance(const SearchFrames& f, uint32_t px, uint32_t py, uint32_t x, uint32_t y,
               uint32_t slot) {
  float col[8];
  for (uint32_t l = 0; l < 8; ++l) {
    float acc = 0.0f;
    for (uint32_t k = 0; k < 8; ++k) {
      for (uint32_t c = 0; c < f.channels; ++c) {
        const float d =
            pixel(f, px + l, py + k, f.centre_slot, c) - pixel(f, x + l, y + k, slot, c);
        acc = acc + d * d;
      }
    }
    col[l] = acc;
  }
  // Float addition is not associative, so this pairing is part of the result.
  const float s = ((col[0] + col[1]) + (col[2] + col[3])) + ((col[4] + col[5]) + (col[6] + col[7]));
  return s * channel_scale(f.channels);
}

// The signed 64-bit input lets a position left of or above the frame arrive as a negative number
// and clamp to 0. Callers pass the frame size minus 8, so frames need at least 8 pixels each way.
uint32_t clamp_top_left(int64_t v, uint32_t limit) {
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, limit));
}

// x and y take 13 bits each, so both must stay below 8192; t is 0 for the centre slot and step + 1
// for a neighbour.
uint32_t pack(uint32_t x, uint32_t y, uint32_t t) { return (t << 26) | (y << 13) | x; }

void insert(std::array<Entry, 8>& list, float d, uint32_t p) {
  // Also turns away NaN, and guarantees that the scan below stops by entry 7. Equal distances go
  // after those already listed, so scan order settles ties.
  if (!(d < list[7].dist)) return;
  size_t j = 0;
  while (list[j].dist <= d) ++j;
  for (size_t k = 7; k > j; --k) list[k] = list[k - 1];
  list[j] = {d, p};
}

}  // namespace

// The window is cut at the frame edges, not shifted: radius 1 at a corner leaves four candidates
// and four empty entries.
std::array<Entry, 8> spatial_search(const SearchFrames& f, uint32_t ref_x, uint32_t ref_y) {
  const int64_t r = f.spatial_radius;
  const uint32_t x0 = clamp_top_left(int64_t{ref_x} - r, f.width - 8);
  const uint32_t x1 = clamp_top_left(int64_t{ref_x} + r, f.width - 8);
  const uint32_t y0 = clamp_top_left(int64_t{ref_y} - r, f.height - 8);
  const uint32_t y1 = clamp_top_left(int64_t{ref_y} + r, f.height - 8);
  std::array<Entry, 8> list{};
  for (uint32_t y = y0; y <= y1; ++y) {
    for (uint32_t x = x0; x <= x1; ++x) {
      float d = distance(f, ref_x, ref_y, x, y, f.centre_slot);
      // Below any sum of squares, so the reference patch itself takes first place even against
      // identical patches.
      if (x == ref_x && y == ref_y) d = -1.0e38f;
      insert(list, d, pack(x, y, 0));
    }
  }
  return list;
}

// Each seed owns grid_frames consecutive entries: itself, then its best matches from distinct
// neighbour frames by rising distance.
std::array<Entry, 8> trajectory_grid(const SearchFrames& f,
                                     const std::array<uint32_t, 8>& group_pos,
                                     uint32_t grid_frames) {
  std::array<Entry, 8> grid{};
  const uint32_t cover = (f.blksize + f.blk_step - 1) / f.blk_step;
  for (uint32_t s = 0; s < 8 / grid_frames; ++s) {
    const uint32_t base = grid_frames * s;
    const uint32_t seed = group_pos[s];
    const uint32_t sx = seed & 8191, sy = (seed >> 13) & 8191;
    grid[base] = {0.0f, seed};
    for (uint32_t j = 1; j < grid_frames; ++j) grid[base + j] = {kEmpty, 0};
    const auto bx = covering_blocks(sx, f.blocks_x, f.blk_step, f.blksize);
    const auto by = covering_blocks(sy, f.blocks_y, f.blk_step, f.blksize);
    for (uint32_t step = 0; step < 2 * f.radius; ++step) {
      const uint32_t slot = f.neighbour_slots[step];
      float best_d = kEmpty;
      uint32_t best_p = 0;
      std::vector<std::array<uint32_t, 4>> seen;  // windows of earlier gated blocks
      for (uint32_t dy = 0; dy < cover; ++dy) {
        for (uint32_t dx = 0; dx < cover; ++dx) {
          const uint32_t bxx = bx[0] + dx, byy = by[0] + dy;
          if (bxx > bx[1] || byy > by[1]) continue;
          const uint32_t blk = byy * f.blocks_x + bxx;
          // Written as a negated comparison so that a NaN confidence is rejected too; a value
          // equal to c_min passes.
          if (!(f.confidence[step * f.conf_stride + blk] >= f.c_min)) continue;
          const int64_t px = int64_t{sx} + f.mv_field[step * f.mv_stride + 2 * blk];
          const int64_t py = int64_t{sy} + f.mv_field[step * f.mv_stride + 2 * blk + 1];
          const int64_t r = f.refine;
          // A far-off vector collapses onto the border: sx = 20 moved by 40 in a frame 32 wide
          // leaves only x = 24.
          const std::array<uint32_t, 4> win = {
              clamp_top_left(px - r, f.width - 8), clamp_top_left(px + r, f.width - 8),
              clamp_top_left(py - r, f.height - 8), clamp_top_left(py + r, f.height - 8)};
          for (uint32_t y = win[2]; y <= win[3]; ++y) {
            for (uint32_t x = win[0]; x <= win[1]; ++x) {
              const uint32_t p = pack(x, y, step + 1);
              bool skip = false;
              for (const auto& w : seen) {
                if (x >= w[0] && x <= w[1] && y >= w[2] && y <= w[3]) skip = true;
              }
              // Keeps a patch already taken by an earlier seed out of this column. Empty entries
              // hold position 0 and cannot match, because p carries step + 1 in its top bits.
              for (uint32_t j = 0; j < base + 1; ++j) {
                if (grid[j].pos == p) skip = true;
              }
              if (skip) continue;
              const float d = distance(f, sx, sy, x, y, slot);
              if (d < best_d) {
                best_d = d;
                best_p = p;
              }
            }
          }
          seen.push_back(win);
        }
      }
      // Insertion into the seed's column, ties after the earlier step.
      Entry carried{best_d, best_p};
      // The displaced entry is carried on and the last one dropped. Distances 4, 9, empty with a
      // new 4 become 4, 4, 9; a step without a match carries kEmpty and changes nothing.
      for (uint32_t j = 1; j < grid_frames; ++j) {
        if (carried.dist < grid[base + j].dist) std::swap(carried, grid[base + j]);
      }
    }
  }
  return grid;
}

}  // namespace lumivex::test::kernels::collab::fused
