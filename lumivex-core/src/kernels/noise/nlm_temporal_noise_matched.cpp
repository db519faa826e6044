#include "kernels/noise/nlm_temporal_noise_matched.hpp"

#include <array>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"
#include "kernels/noise/lanes.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels::noise {

namespace {

// One workgroup of 64 threads per 16 x 16 block at (x0, y0); a block at the
// frame's right or bottom edge keeps its bw x bh pixels inside the frame.
//
// Shared memory: tile holds a frame around the block, TILE x TILE pixel
// vectors (TILE = 16 + 2 RADIUS) from (x0 - RADIUS, y0 - RADIUS), each read
// with clamped coordinates: first the older frame, then the block's own
// frame, then whichever the block is measured against; new_samples[j] the
// newer frame's pixel at (x0 + 2 (j mod 8), y0 + 2 (j / 8)), the block's even
// rows and columns. Entry (i + sx + RADIUS, r + sy + RADIUS) of the tile is
// the pixel at (x0 + i + sx, y0 + r + sy), clamped.
//
// Choosing the match: candidate k of the (2 RADIUS + 1)^2 shifts is raster
// entry (k + CANDIDATES / 2) mod CANDIDATES of the window from (-RADIUS,
// -RADIUS), so candidate 0 is no shift. Thread t scores candidates t, t + 64,
// ...: the sum, over the block's even samples inside the frame in order, of
// the squared lanes of new - tile; it keeps its smallest score (the first of
// equal ones) in costs[t] and picks[t]. Six halving steps leave the smallest
// score at 0, equal scores going to the lower candidate, so every device
// picks the same shift. The older frame is searched first. Unless its best
// shift lies on the edge of the window (the block may have moved further),
// the block's own frame is searched next, over the same shifts but those
// within 2 pixels on both axes (which noise correlated between neighbouring
// pixels would favour), ranked on the even samples at multiples of 4 and
// the winner scored on all of them; a shift there whose score is less than
// half the older frame's best is taken instead: fine texture whose motion the pixel
// grid cannot follow (4:2:0 chroma under odd motion) repeats in its own frame
// where no shift of the older frame matches it.
//
// Measuring: thread r < 16 walks row r of the block from its left edge, over
// the pixels whose match lies inside the frame (a clamped read there would
// be another pixel's value). In lane c a sample is measured when the mean of
// its two values lies within [BAND_LOW, BAND_HIGH] and neither value is 0.0
// or 1.0; a pair inside the band with a value at a limit is counted as
// clipped instead, and a pair outside it is neither (a region saturated by
// the picture itself says nothing of the noise, and does not spoil the rest
// of its block). Row r files its sums at row_terms[r SUMS]: for an odd row
// per lane the sums of d and d^2 and the count, the lag sum and the pairs of
// adjacent measured lane-0 samples, the clipped count, and per half row (left
// and right 8 columns) the lane-0 sums of d, d^2 and the newer value, their
// minimum and maximum and the count; for every row the lane-0 sum of d and
// its count. After a barrier thread 0 adds each sum over the rows in
// increasing order from 0.0 (a quadrant's over its 8 rows), takes the minima
// and maxima, and writes the record, the shift and its frame last.
//
// Before it runs: the workgroup is (64, 1, 1), the grid covers the frame in
// 16 x 16 blocks, both slots hold frames, and the view is the region.
constexpr std::string_view kBody = R"(
#define SIDE (2u * RADIUS + 1u)
#define CANDIDATES (SIDE * SIDE)
#define TILE (16u + 2u * RADIUS)
#define HALF (3u * uint(STORED_CH) + 5u)
#define QUAD (3u * uint(STORED_CH) + 5u)

int shift_x(uint k) {
  uint r = (k + CANDIDATES / 2u) % CANDIDATES;
  return int(r % SIDE) - int(RADIUS);
}

int shift_y(uint k) {
  uint r = (k + CANDIDATES / 2u) % CANDIDATES;
  return int(r / SIDE) - int(RADIUS);
}

// Shifts of the block's own frame: both within 2 pixels is no candidate.
bool near_centre(uint k) {
  int sx = shift_x(k);
  int sy = shift_y(k);
  return sx >= -2 && sx <= 2 && sy >= -2 && sy <= 2;
}

// The tile entry of the pixel at (x0 + i + sx, y0 + r + sy).
uint tile_index(uint i, uint r, int sx, int sy) {
  uint tx = uint(int(i) + sx + int(RADIUS));
  uint ty = uint(int(r) + sy + int(RADIUS));
  return ty * TILE + tx;
}

void load_tile(uint t, uint x0, uint y0, uint slot) {
  for (uint i = t; i < TILE * TILE; i += 64u) {
    int tx = int(x0) + int(i % TILE) - int(RADIUS);
    int ty = int(y0) + int(i / TILE) - int(RADIUS);
    tile[i] = read_clamped_line(input, tx, ty, slot);
  }
}

// Sum of the squares of the stored lanes, in lane order.
float lanes_sq(PIX e) {
  PRECISE float acc = 0.0f;
  for (int c = 0; c < STORED_CH; ++c) {
    float v = LANE(e, c);
    acc = acc + v * v;
  }
  return acc;
}

// The score of candidate k for a block of bw x bh pixels over its even
// samples with a step of `step` (1: all 64, 2: the 16 at multiples of 4).
float match_cost(uint k, uint bw, uint bh, uint step) {
  int sx = shift_x(k);
  int sy = shift_y(k);
  PRECISE float s = 0.0f;
  for (uint j = 0u; j < 64u; j += step) {
    uint dx = 2u * (j % 8u);
    uint dy = 2u * (j / 8u);
    if (dx < bw && dy < bh && (dy / 2u) % step == 0u) {
      s = s + lanes_sq(new_samples[j] - tile[tile_index(dx, dy, sx, sy)]);
    }
  }
  return s;
}

// One halving step of the choice: entry t takes entry t + stride when that
// scores less, or the same with a lower candidate.
void pick_step(uint t, uint stride) {
  if (t < stride) {
    float c = costs[t + stride];
    uint k = picks[t + stride];
    bool better = c < costs[t] || (c == costs[t] && k < picks[t]);
    if (better) {
      costs[t] = c;
      picks[t] = k;
    }
  }
}

// The smallest score of the tile's candidates at 0 of costs and picks. For
// the own frame the shifts near the centre are left out and the candidates
// are ranked on a quarter of the samples (a repeat of the block stands out on
// those), the winner then scored on all of them.
void choose(uint t, uint bw, uint bh, bool own) {
  float best = 3.0e38f;
  uint best_k = 0u;
  uint step = 1u;
  if (own) {
    step = 2u;
  }
  for (uint k = t; k < CANDIDATES; k += 64u) {
    if (!own || !near_centre(k)) {
      float c = match_cost(k, bw, bh, step);
      if (c < best) {
        best = c;
        best_k = k;
      }
    }
  }
  costs[t] = best;
  picks[t] = best_k;
  barrier();
  pick_step(t, 32u);
  barrier();
  pick_step(t, 16u);
  barrier();
  pick_step(t, 8u);
  barrier();
  pick_step(t, 4u);
  barrier();
  pick_step(t, 2u);
  barrier();
  pick_step(t, 1u);
  barrier();
  if (own) {
    // Without a candidate (a radius of 2 or less) nothing was scored.
    if (t == 0u && costs[0] < 3.0e38f) {
      costs[0] = match_cost(picks[0], bw, bh, 1u);
    }
    barrier();
  }
}

bool at_limit(float v) { return v == 0.0f || v == 1.0f; }

bool inside(int v, uint size) { return v >= 0 && v < int(size); }

// 0: out of the band; 1: measured; 2: clipped.
uint sample_kind(float a, float b) {
  PRECISE float mean = (a + b) * 0.5f;
  uint kind = 0u;
  if (mean >= BAND_LOW && mean <= BAND_HIGH) {
    kind = 1u;
    if (at_limit(a) || at_limit(b)) {
      kind = 2u;
    }
  }
  return kind;
}

// The sums of row `row` of the block at (x0, y0) against the tile at shift
// (sx, sy), over the pixels whose match lies inside the frame.
void measure_row(uint row, uint x0, uint y0, uint bw, uint bh, int sx, int sy) {
  uint base = row * SUMS;
  PRECISE PIX sum_d = PIX(0.0f);
  PRECISE PIX sum_sq = PIX(0.0f);
  PRECISE PIX count = PIX(0.0f);
  PRECISE float lag = 0.0f;
  PRECISE float pairs = 0.0f;
  PRECISE float all_d0 = 0.0f;
  PRECISE float all_count = 0.0f;
  PRECISE float clipped = 0.0f;
  PRECISE float half_d[2];
  PRECISE float half_sq[2];
  PRECISE float half_level[2];
  PRECISE float half_count[2];
  float half_min[2];
  float half_max[2];
  for (int h = 0; h < 2; ++h) {
    half_d[h] = 0.0f;
    half_sq[h] = 0.0f;
    half_level[h] = 0.0f;
    half_count[h] = 0.0f;
    half_min[h] = 1.0e30f;
    half_max[h] = -1.0e30f;
  }
  bool odd = row % 2u == 1u;
  if (row < bh && inside(int(y0 + row) + sy, HEIGHT)) {
    uint y = y0 + row;
    float last_d0 = 0.0f;
    bool has_last = false;
    for (uint i = 0u; i < bw; ++i) {
      uint x = x0 + i;
      bool measured0 = false;
      float d0 = 0.0f;
      if (inside(int(x) + sx, WIDTH)) {
        PIX a = read_line(input, x, y, slot_new);
        PIX b = tile[tile_index(i, row, sx, sy)];
        PRECISE PIX d = a - b;
        d0 = LANE(d, 0);
        measured0 = sample_kind(LANE(a, 0), LANE(b, 0)) == 1u;
        if (measured0) {
          all_d0 = all_d0 + d0;
          all_count = all_count + 1.0f;
        }
        if (odd) {
          for (int c = 0; c < STORED_CH; ++c) {
            uint kind = sample_kind(LANE(a, c), LANE(b, c));
            if (kind == 1u) {
              float dc = LANE(d, c);
              LANE(sum_d, c) = LANE(sum_d, c) + dc;
              LANE(sum_sq, c) = LANE(sum_sq, c) + dc * dc;
              LANE(count, c) = LANE(count, c) + 1.0f;
            }
            if (kind == 2u) {
              clipped = clipped + 1.0f;
            }
          }
          if (measured0) {
            if (has_last) {
              lag = lag + last_d0 * d0;
              pairs = pairs + 1.0f;
            }
            uint h = i / 8u;
            half_d[h] = half_d[h] + d0;
            half_sq[h] = half_sq[h] + d0 * d0;
            half_level[h] = half_level[h] + LANE(a, 0);
            half_count[h] = half_count[h] + 1.0f;
            half_min[h] = min(half_min[h], LANE(a, 0));
            half_max[h] = max(half_max[h], LANE(a, 0));
          }
        }
      }
      last_d0 = d0;
      has_last = measured0;
    }
  }
  for (int c = 0; c < STORED_CH; ++c) {
    row_terms[base + uint(c)] = LANE(sum_d, c);
    row_terms[base + uint(STORED_CH + c)] = LANE(sum_sq, c);
    row_terms[base + uint(2 * STORED_CH + c)] = LANE(count, c);
  }
  uint w = 3u * uint(STORED_CH);
  row_terms[base + w] = lag;
  row_terms[base + w + 1u] = pairs;
  row_terms[base + w + 2u] = all_d0;
  row_terms[base + w + 3u] = all_count;
  row_terms[base + w + 4u] = clipped;
  for (uint h = 0u; h < 2u; ++h) {
    uint q = base + HALF + 6u * h;
    row_terms[q] = half_d[h];
    row_terms[q + 1u] = half_sq[h];
    row_terms[q + 2u] = half_level[h];
    row_terms[q + 3u] = half_min[h];
    row_terms[q + 4u] = half_max[h];
    row_terms[q + 5u] = half_count[h];
  }
}

// Word k of half `h`'s group over rows first .. first + 7: the minimum for
// k = 3, the maximum for k = 4, else the sum in increasing row order.
float quadrant_word(uint first, uint h, uint k) {
  uint at = HALF + 6u * h + k;
  PRECISE float s = 0.0f;
  if (k == 3u) {
    s = 1.0e30f;
  }
  if (k == 4u) {
    s = -1.0e30f;
  }
  for (uint r = first; r < first + 8u; ++r) {
    float v = row_terms[r * SUMS + at];
    if (k == 3u) {
      s = min(s, v);
    } else {
      if (k == 4u) {
        s = max(s, v);
      } else {
        s = s + v;
      }
    }
  }
  return s;
}

void kernel_main() {
  uint t = gl_LocalInvocationID.x;
  uint x0 = gl_WorkGroupID.x * 16u;
  uint y0 = gl_WorkGroupID.y * 16u;
  uint bw = min(16u, WIDTH - x0);
  uint bh = min(16u, HEIGHT - y0);
  uint record = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * RECORD;

  load_tile(t, x0, y0, slot_prev);
  uint sx0 = 2u * (t % 8u);
  uint sy0 = 2u * (t / 8u);
  PIX own_sample = PIX(0.0f);
  if (sx0 < bw && sy0 < bh) {
    own_sample = read_line(input, x0 + sx0, y0 + sy0, slot_new);
  }
  new_samples[t] = own_sample;
  barrier();

  choose(t, bw, bh, false);
  float older_cost = costs[0];
  uint chosen = picks[0];
  int sx = shift_x(chosen);
  int sy = shift_y(chosen);
  uint source = 0u;
  bool edge = sx == -int(RADIUS) || sx == int(RADIUS) || sy == -int(RADIUS) || sy == int(RADIUS);
  if (!edge) {
    barrier();
    load_tile(t, x0, y0, slot_new);
    barrier();
    choose(t, bw, bh, true);
    if (costs[0] * 2.0f < older_cost) {
      chosen = picks[0];
      sx = shift_x(chosen);
      sy = shift_y(chosen);
      source = 1u;
    } else {
      barrier();
      load_tile(t, x0, y0, slot_prev);
      barrier();
    }
  }
  if (t < 16u) {
    measure_row(t, x0, y0, bw, bh, sx, sy);
  }
  barrier();
  if (t == 0u) {
    for (uint k = 0u; k < HALF; ++k) {
      PRECISE float s = 0.0f;
      for (uint r = 0u; r < 16u; ++r) {
        s = s + row_terms[r * SUMS + k];
      }
      stats[record + k] = s;
    }
    for (uint q = 0u; q < 4u; ++q) {
      for (uint k = 0u; k < 6u; ++k) {
        stats[record + QUAD + 6u * q + k] = quadrant_word(8u * (q / 2u), q % 2u, k);
      }
    }
    stats[record + QUAD + 24u] = float(sx);
    stats[record + QUAD + 25u] = float(sy);
    stats[record + QUAD + 26u] = float(source);
  }
}
)";

}  // namespace

std::string build_name(const NlmTemporalNoiseMatchedInfo& info) {
  return std::string(NlmTemporalNoiseMatched::kName) + "_n_" + std::to_string(info.n);
}

gpu::GpuResult<gpu::KernelSpec> NlmTemporalNoiseMatched::describe(
    const NlmTemporalNoiseMatchedInfo& info) {
  if (auto ok = check_stored_lanes(kName, info.n, info.width, info.height, info.stored_ch); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.radius > kMaxMatchedRadius) {
    return record_fault(kName, "radius=" + std::to_string(info.radius) + " must be at most " +
                                   std::to_string(kMaxMatchedRadius));
  }
  const gpu::ElemType pix = *pixel_elem(kName, info.n);
  gpu::KernelSpec spec;
  spec.name = build_name(info);
  spec.group = {.x = kMatchedThreads, .y = 1, .z = 1};
  spec.exact = true;
  const uint32_t tile = kMatchedBlock + 2 * info.radius;
  spec.shared = {{.name = "tile", .elem = pix, .count = tile * tile},
                 {.name = "new_samples", .elem = pix, .count = kMatchedThreads},
                 {.name = "costs", .elem = gpu::ElemType::Float, .count = kMatchedThreads},
                 {.name = "picks", .elem = gpu::ElemType::Uint, .count = kMatchedThreads},
                 {.name = "row_terms",
                  .elem = gpu::ElemType::Float,
                  .count = kMatchedBlock * info.row_terms()}};
  spec.includes = {kPixelSource, kFrameAccessSource, kNoiseLaneSource};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::noise
