#include "kernels/noise/nlm_temporal_noise_matched.hpp"

#include <array>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"
#include "kernels/noise/lanes.hpp"
#include "kernels/noise/matched_fewer_reads.hpp"
#include "kernels/noise/matched_rules.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels::noise {

namespace {

// Two bodies, one a form (the fewer-reads one in matched_fewer_reads.hpp):
// the direct form spreads a block's candidate shifts over 64 threads, scores
// them from a tile of the frame in shared memory and picks the winner in six
// halving steps behind barriers, then measures a row a thread and has thread
// 0 add the rows; the fewer-reads form gives a group of eight lanes the whole
// block, each lane scoring a column of shifts from a window of rows in its
// registers, the winner found by exchanges and the rows added by shuffles.
// They differ in how the work is spread over the invocations and where the
// scores and sums are made, not only in how pixels reach the lanes; what both
// keep (the candidates' numbering, the band, a sample's score, a measured
// row's sums) is one include both take (kMatchedRulesSource).
//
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
// picks the same shift. The older frame is searched first. When its best
// shift lies on the edge of the window, the best inside the edge takes its
// place if it scores at most INNER_TIE times as much and none of its eight
// neighbours scores less (a repeat of the texture, not a block that moved
// further), unless the own frame then matches better: a frame that matches
// nothing before it (a cut) keeps its edge's winner; a shift that stands in
// writes 2 as its frame, so the reading can count it out of reach when its
// match shows the block moved. Unless the shift then
// lies on the edge, the block's own frame is searched next, over the same
// shifts but those within 2 pixels on both axes (which noise correlated
// between neighbouring pixels would favour), ranked on the even samples at
// multiples of 4 and the winner scored on all of them; a shift there whose
// score is less than half the older frame's best is taken instead: fine
// texture whose motion the pixel grid cannot follow (4:2:0 chroma under odd
// motion) repeats in its own frame where no shift of the older frame
// matches it. With slot_prev equal to
// slot_new there is no older frame (a frame without a distinct one before
// it): the older search is left out and the own frame's winner is taken.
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
// its count; for an odd row the sum of every lane's square over its samples
// whose match lies inside the frame, measured or not, and their count. After
// a barrier thread 0 adds each sum over the rows in increasing order from 0.0
// (a quadrant's over its 8 rows), takes the minima and maxima, and writes the
// record, then the shift, its frame and its score.
//
// Before it runs: the workgroup is (64, 1, 1), the grid covers the frame's
// measured rows of 16 x 16 blocks (workgroup row j measures block row j
// ROW_STEP), both slots hold frames, and the view is the region.
constexpr std::string_view kTileSource = R"(
#define TILE (16u + 2u * RADIUS)

// The tile entry of the pixel at (x0 + i + sx, y0 + r + sy).
uint tile_index(uint i, uint r, int sx, int sy) {
  uint tx = uint(int(i) + sx + int(RADIUS));
  uint ty = uint(int(r) + sy + int(RADIUS));
  return ty * TILE + tx;
}

// The tile holds the frame the block is measured against.
PIX matched_pixel(uint x0, uint y0, uint i, uint row, int sx, int sy, uint slot) {
  return tile[tile_index(i, row, sx, sy)];
}
)";

constexpr std::string_view kBody = R"(
void load_tile(uint t, uint x0, uint y0, uint slot) {
  for (uint i = t; i < TILE * TILE; i += 64u) {
    int tx = int(x0) + int(i % TILE) - int(RADIUS);
    int ty = int(y0) + int(i / TILE) - int(RADIUS);
    tile[i] = read_clamped_line(input, tx, ty, slot);
  }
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
// those), the winner then scored on all of them; `inner` leaves out the
// shifts on the edge.
void choose(uint t, uint bw, uint bh, bool own, bool inner) {
  float best = 3.0e38f;
  uint best_k = 0u;
  uint step = 1u;
  if (own) {
    step = 2u;
  }
  for (uint k = t; k < CANDIDATES; k += 64u) {
    if ((!own || !near_centre(k)) && (!inner || !edge_candidate(k))) {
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

// Word k of half `h`'s group over rows first .. first + 7: the minimum for
// k = 3, the maximum for k = 4, else the sum in increasing row order.
float quadrant_word(uint first, uint h, uint k) {
  uint at = HALF + 6u * h + k;
  float s = group_word_start(k);
  for (uint r = first; r < first + 8u; ++r) {
    s = group_word_step(k, s, row_terms[r * SUMS + at]);
  }
  return s;
}

void kernel_main() {
  uint t = gl_LocalInvocationID.x;
  uint by = gl_WorkGroupID.y * ROW_STEP;
  uint x0 = gl_WorkGroupID.x * 16u;
  uint y0 = by * 16u;
  uint bw = min(16u, WIDTH - x0);
  uint bh = min(16u, HEIGHT - y0);
  uint record = (by * gl_NumWorkGroups.x + gl_WorkGroupID.x) * RECORD;

  load_tile(t, x0, y0, slot_prev);
  uint sx0 = 2u * (t % 8u);
  uint sy0 = 2u * (t / 8u);
  PIX own_sample = PIX(0.0f);
  if (sx0 < bw && sy0 < bh) {
    own_sample = read_line(input, x0 + sx0, y0 + sy0, slot_new);
  }
  new_samples[t] = own_sample;
  barrier();

  float older_cost = 3.0e38f;
  uint chosen = 0u;
  if (slot_prev != slot_new) {
    choose(t, bw, bh, false, false);
    older_cost = costs[0];
    chosen = picks[0];
  }
  bool edge = edge_candidate(chosen);
  uint edge_pick = chosen;
  float edge_cost = older_cost;
  bool stands_in = false;
  if (edge) {
    barrier();
    choose(t, bw, bh, false, true);
    float inner_cost = costs[0];
    uint inner = picks[0];
    barrier();
    // Without a shift inside the edge (a radius of 0) nothing stands for it.
    if (inner_cost < 3.0e38f && inner_cost <= INNER_TIE * older_cost) {
      if (t < 8u) {
        costs[t] = match_cost(neighbour_of(inner, t), bw, bh, 1u);
      }
      barrier();
      bool lowest = true;
      for (uint i = 0u; i < 8u; ++i) {
        lowest = lowest && inner_cost <= costs[i];
      }
      if (lowest) {
        chosen = inner;
        older_cost = inner_cost;
        edge = false;
        stands_in = true;
      }
    }
  }
  float chosen_cost = older_cost;
  int sx = shift_x(chosen);
  int sy = shift_y(chosen);
  uint source = stands_in ? 2u : 0u;
  if (!edge) {
    barrier();
    load_tile(t, x0, y0, slot_new);
    barrier();
    choose(t, bw, bh, true, false);
    bool own_wins = costs[0] * 2.0f < older_cost;
    if (own_wins && !stands_in) {
      chosen = picks[0];
      chosen_cost = costs[0];
      sx = shift_x(chosen);
      sy = shift_y(chosen);
      source = 1u;
    } else {
      if (own_wins) {
        chosen_cost = edge_cost;
        sx = shift_x(edge_pick);
        sy = shift_y(edge_pick);
        source = 0u;
      }
      barrier();
      load_tile(t, x0, y0, slot_prev);
      barrier();
    }
  }
  if (t < 16u) {
    float terms[SUMS];
    measure_row(t, x0, y0, bw, bh, sx, sy, slot_prev, terms);
    for (uint k = 0u; k < SUMS; ++k) {
      row_terms[t * SUMS + k] = terms[k];
    }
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
    stats[record + QUAD + 27u] = chosen_cost;
  }
}
)";

}  // namespace

std::string build_name(const NlmTemporalNoiseMatchedInfo& info) {
  return std::string(NlmTemporalNoiseMatched::kName) + "_n_" + std::to_string(info.n);
}

gpu::GpuResult<gpu::KernelSpec> NlmTemporalNoiseMatched::describe(
    const NlmTemporalNoiseMatchedInfo& info, DeviceForm form) {
  if (auto ok = check_stored_lanes(kName, info.n, info.width, info.height, info.stored_ch); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.radius > kMaxMatchedRadius) {
    return record_fault(kName, "radius=" + std::to_string(info.radius) + " must be at most " +
                                   std::to_string(kMaxMatchedRadius));
  }
  if (info.row_step == 0) return record_fault(kName, "row_step must be 1 or more");
  const gpu::ElemType pix = *pixel_elem(kName, info.n);
  gpu::KernelSpec spec;
  spec.name = build_name(info);
  spec.exact = true;
  if (form == DeviceForm::FewerReads) {
    // A lane's candidate columns, in sets of eight, and the registers a
    // window row takes: the columns from x0 - radius to x0 + radius + 14.
    const uint32_t sets = ceil_div(2 * info.radius + 1, 8);
    const uint32_t row_regs = ceil_div(2 * info.radius + 15, 8);
    spec.group = {.x = kFewerReadsUnits, .y = 1, .z = 1};
    spec.uses_subgroups = true;
    spec.consts = {const_u32("GROUP_BLOCKS", kFewerReadsBlocks),
                   const_u32("BLOCKS_X", ceil_div(info.width, kMatchedBlock)),
                   const_u32("SETS", sets), const_u32("ROW_REGS", row_regs)};
    spec.includes = {kPixelSource,      kFrameAccessSource, kNoiseLaneSource,   kPixelShuffleSource,
                     kNoiseGroupSource, kMatchedReadSource, kMatchedRulesSource};
    spec.body = kMatchedFewerReadsBody;
    return spec;
  }
  const uint32_t tile = kMatchedBlock + 2 * info.radius;
  spec.group = {.x = kMatchedThreads, .y = 1, .z = 1};
  spec.shared = {{.name = "tile", .elem = pix, .count = tile * tile},
                 {.name = "new_samples", .elem = pix, .count = kMatchedThreads},
                 {.name = "costs", .elem = gpu::ElemType::Float, .count = kMatchedThreads},
                 {.name = "picks", .elem = gpu::ElemType::Uint, .count = kMatchedThreads},
                 {.name = "row_terms",
                  .elem = gpu::ElemType::Float,
                  .count = kMatchedBlock * info.row_terms()}};
  spec.includes = {kPixelSource, kFrameAccessSource, kNoiseLaneSource, kTileSource,
                   kMatchedRulesSource};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::noise
