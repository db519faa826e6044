// The patch searches of the collaborative filter, as dialect includes: the
// candidate distance and the spatial best-eight search in the centre frame,
// and the motion-guided search that follows a seed patch through the
// neighbour frames.
//
// Every search runs in all eight lanes of a group together, on one candidate
// at a time: lane L reads column x + L of the candidate, the distance comes
// out of an eight-lane sum, and every value that steers a loop or a branch is
// the same in the group's lanes. Both searches walk windows of candidate
// corners (the spatial window around the reference, and in each neighbour
// frame the window each covering block's vector predicts), and each form
// walks them in one function, scan_window, whose `spatial` argument (a
// constant at every call) says what a candidate does: in the spatial search
// it enters the lane's best-eight list, in a trajectory step it competes with
// the step's running best unless an earlier window of the step or an earlier
// seed's column holds it.
//
// The shared text (kSearchSource) calls two functions that a form's includes
// give it (search_sources picks them):
//   scan_window   the walk over one window and its candidates;
//   search_step   one trajectory step: each covering block's confidence
//                 gate and the window its vector predicts, the walks, and
//                 the record of the windows walked (the counted and the
//                 branching forms block by block through search_block, the
//                 register windows each distinct window once).
// The forms try the same candidates in the same order with the same strict
// comparisons and the same sums, so they leave the same lists bit for bit:
//   counted (warp_uniform, CUDA): build-time trip counts over the full square
//     of offsets, rejection by selection, so every group of a subgroup runs
//     the same instructions;
//   branching (Vulkan GPUs): loops over exactly the window, skips by
//     branching, each candidate's columns read from the ring;
//   register windows (the CPU adapter): the branching walk, with candidates
//     taken from windows of pixels the group's lanes hold (below), and each
//     distinct window of a trajectory step walked once.
//
// Distance markers: 3.0e38 an empty entry or rejected candidate, -1.0e38 the
// reference patch in its own spatial list; below 1.0e38 is a real distance.
//
// Needs: nlmeans helpers kPixelSource, kFrameAccessSource and
// kDistanceSource, kGroupSource and kPlaneOpsSource before them; the buffers
// `ring` (PIX), `mv_field` (int), `confidence` (float) and `neighbour_slots`
// (uint); int constants LANES, CHANNELS and COVER = ceil(BLKSIZE / BLK_STEP)
// (1 without the grid form); uint constants WIDTH, HEIGHT, SPATIAL_RADIUS,
// RADIUS, REFINE, MV_STRIDE, CONF_STRIDE, BLK_STEP, BLKSIZE, BLOCKS_X and
// BLOCKS_Y; the register windows also WIN_BLOCKS and TRAJ_WIN_BLOCKS.
// Depends on: nothing else. Thread safety: constants.
#pragma once

#include <string_view>
#include <vector>

#include "kernels/common/device_form.hpp"

namespace lumivex::core::kernels::collab::fused {

// What every form uses, before the form's include: the markers, the patch
// column's layout, the candidate distance read from the ring and the record
// of a step's searched windows.
inline constexpr std::string_view kSearchBaseSource = R"(
#define DIST_EMPTY 3.0e38f
#define DIST_REFERENCE -1.0e38f
#define DIST_REAL_LIMIT 1.0e38f
// A patch column: entry i x CHANNELS + c is channel c of row i.
#define PATCH_LEN (CHANNELS * 8)
#if LANES == 1
#define PIX_LANE(v, c) (v)
#else
#define PIX_LANE(v, c) ((v)[c])
#endif
#define COVER2 (COVER * COVER)

// scale x the sum of squared differences between `column`, the patch column
// this lane holds (`patch` is a GLSL keyword), and column x + lane of the
// candidate at (x, y) of ring slot `slot`, over its eight rows and the real
// channels, summed over the group's lanes.
// The caller keeps x <= WIDTH - 8 and y <= HEIGHT - 8.
float candidate_distance(ARRAY_PARAM(float, column, PATCH_LEN), uint x, uint y, uint slot,
                         uint lane, float scale) {
  float acc = 0.0f;
  UNROLL for (uint k = 0u; k < 8u; ++k) {
    PIX v = read_line(ring, x + lane, y + k, slot);
    UNROLL for (uint c = 0u; c < uint(CHANNELS); ++c) {
      float d = column[k * uint(CHANNELS) + c] - PIX_LANE(v, c);
      acc = acc + d * d;
    }
  }
  float s = plane_ssd_reduce8(acc);
  return s * scale;
}

// The windows of top-left corners already searched in one trajectory step,
// one entry per covering block; the empty entry is x0 = 1 > x1 = 0.
struct SeenWindows {
  uint x0[COVER2];
  uint x1[COVER2];
  uint y0[COVER2];
  uint y1[COVER2];
};

void clear_seen(INOUT(SeenWindows) seen) {
  UNROLL for (uint k = 0u; k < uint(COVER2); ++k) {
    seen.x0[k] = 1u;
    seen.x1[k] = 0u;
    seen.y0[k] = 1u;
    seen.y1[k] = 0u;
  }
}

// The window of top-left corners within +-REFINE of where block blk's vector
// of step `step` moves the seed, clamped into the frame: tx0 <= tx1 <= tx0 +
// 2 REFINE, and the same for y.
void predicted_window(uint step, uint blk, uint seed_x, uint seed_y, INOUT(uint) tx0,
                      INOUT(uint) tx1, INOUT(uint) ty0, INOUT(uint) ty1) {
  uint m = step * MV_STRIDE + 2u * blk;
  int pred_x = int(seed_x) + mv_field[m];
  int pred_y = int(seed_y) + mv_field[m + 1u];
  tx0 = clamp_top_left(pred_x - int(REFINE), WIDTH - 8u);
  tx1 = clamp_top_left(pred_x + int(REFINE), WIDTH - 8u);
  ty0 = clamp_top_left(pred_y - int(REFINE), HEIGHT - 8u);
  ty1 = clamp_top_left(pred_y + int(REFINE), HEIGHT - 8u);
}

// Records window k of the step, a run-time index: every entry is written, so
// each index into the record is a constant (the block loop holds the scans'
// loops, so some compilers keep it a loop).
void record_window(INOUT(SeenWindows) seen, uint k, uint x0, uint x1, uint y0, uint y1) {
  UNROLL for (uint i = 0u; i < uint(COVER2); ++i) {
    bool hit = i == k;
    seen.x0[i] = hit ? x0 : seen.x0[i];
    seen.x1[i] = hit ? x1 : seen.x1[i];
    seen.y0[i] = hit ? y0 : seen.y0[i];
    seen.y1[i] = hit ? y1 : seen.y1[i];
  }
}

// Whether the candidate at (x, y), packed p, was searched by an earlier block
// of this step or is a member held before this seed's column.
bool position_seen(uint x, uint y, uint p, INOUT(SeenWindows) seen,
                   ARRAY_PARAM(uint, grid_pos, 8), uint column_base) {
  bool skip = false;
  UNROLL for (uint k = 0u; k < uint(COVER2); ++k) {
    if (x >= seen.x0[k] && x <= seen.x1[k] && y >= seen.y0[k] && y <= seen.y1[k]) {
      skip = true;
    }
  }
  UNROLL for (uint j = 0u; j < column_base; ++j) {
    if (grid_pos[j] == p) {
      skip = true;
    }
  }
  return skip;
}

// What a candidate at (x, y), packed p, whose distance is dist does in the
// branching walks: in the spatial search it enters the lane's list (the
// reference marked as such), in a trajectory step it replaces the running
// best when nearer.
void take_candidate(bool spatial, float dist, uint x, uint y, uint p, uint ref_x, uint ref_y,
                    uint lane, uint base, INOUT(float) best_dist, INOUT(uint) best_pos) {
  if (spatial) {
    float d = dist;
    if (x == ref_x && y == ref_y) {
      d = DIST_REFERENCE;
    }
    shift_insert8_gated(best_dist, best_pos, d, p, lane, base);
  } else {
    if (dist < best_dist) {
      best_dist = dist;
      best_pos = p;
    }
  }
}

// Whether a branching walk measures the candidate: every one in the spatial
// search, in a trajectory step those neither searched by an earlier block of
// the step nor held before this seed's column.
bool candidate_wanted(bool spatial, uint x, uint y, uint p, INOUT(SeenWindows) seen,
                      ARRAY_PARAM(uint, grid_pos, 8), uint column_base) {
  return spatial || !position_seen(x, y, p, seen, grid_pos, column_base);
}
)";

// covering_lo and covering_blocks, which the trajectory search calls. Needs
// the uint constants BLK_STEP and BLKSIZE.
inline constexpr std::string_view kCoveringSource = R"(
// The first motion block (blocks start every BLK_STEP pixels and are BLKSIZE
// wide) whose far edge reaches pos + 8: ceil((max(pos + 8, BLKSIZE) -
// BLKSIZE) / BLK_STEP).
uint covering_lo(uint pos) {
  uint over = max(pos + 8u, BLKSIZE) - BLKSIZE;
  return (over + BLK_STEP - 1u) / BLK_STEP;
}

// The blocks lo .. hi along one axis of a grid of `blocks` that contain the
// whole 8-pixel span of a patch starting at pos; when none does, the single
// last block starting at or before pos.
void covering_blocks(uint pos, uint blocks, INOUT(uint) lo, INOUT(uint) hi) {
  hi = min(pos / BLK_STEP, blocks - 1u);
  lo = min(covering_lo(pos), hi);
}
)";

// The counted form (warp_uniform).
inline constexpr std::string_view kSearchCountedSource = R"(
// The walk over the full square of side 2 R + 1 from (x0, y0), R the
// search's radius (SPATIAL_RADIUS or REFINE): every position is measured,
// clamped into the window [x0, x1] x [y0, y1], and a position past it (or,
// in a trajectory step, one seen or behind a failed gate) is rejected by
// selection. The spatial list takes every candidate, the rejected ones as
// DIST_EMPTY.
void scan_window(bool spatial, bool gate, ARRAY_PARAM(float, column, PATCH_LEN), uint x0, uint x1,
                 uint y0, uint y1, uint slot, uint frame_index, uint lane, uint base, float scale,
                 uint ref_x, uint ref_y, INOUT(SeenWindows) seen, ARRAY_PARAM(uint, grid_pos, 8),
                 uint column_base, INOUT(float) best_dist, INOUT(uint) best_pos) {
  uint side = 2u * (spatial ? SPATIAL_RADIUS : REFINE) + 1u;
  for (uint oy = 0u; oy < side; ++oy) {
    for (uint ox = 0u; ox < side; ++ox) {
      uint y = y0 + oy;
      uint x = x0 + ox;
      bool inside = (x <= x1) && (y <= y1);
      uint cx = min(x, x1);
      uint cy = min(y, y1);
      uint p = pack_pos_t(cx, cy, frame_index);
      float d = candidate_distance(column, cx, cy, slot, lane, scale);
      if (spatial) {
        d = inside ? d : DIST_EMPTY;
        if (inside && cx == ref_x && cy == ref_y) {
          d = DIST_REFERENCE;
        }
        shift_insert8(best_dist, best_pos, d, p, lane);
      } else {
        bool skip = position_seen(cx, cy, p, seen, grid_pos, column_base);
        bool valid = (gate && inside) && !skip;
        d = valid ? d : DIST_EMPTY;
        bool better = d < best_dist;
        best_dist = better ? d : best_dist;
        best_pos = better ? p : best_pos;
      }
    }
  }
}

// Covering block (bx, by) of step `step`, entry k of the step's record: the
// window is walked whatever the gate, clamped to a block in range, and
// recorded empty when the gate or the range failed.
void search_block(bool in_range, uint bx, uint by, uint k, uint step, uint seed_x, uint seed_y,
                  float c_min, INOUT(SeenWindows) seen, ARRAY_PARAM(uint, grid_pos, 8),
                  uint column_base, uint frame_index, uint frame_slot,
                  ARRAY_PARAM(float, seed_patch, PATCH_LEN), uint lane, float chan_weight,
                  INOUT(float) frame_best_dist, INOUT(uint) frame_best_pos) {
  uint blk = by * BLOCKS_X + bx;
  bool gate = in_range && (confidence[step * CONF_STRIDE + blk] >= c_min);
  uint tx0 = 0u;
  uint tx1 = 0u;
  uint ty0 = 0u;
  uint ty1 = 0u;
  predicted_window(step, blk, seed_x, seed_y, tx0, tx1, ty0, ty1);
  scan_window(false, gate, seed_patch, tx0, tx1, ty0, ty1, frame_slot, frame_index, lane, 0u,
              chan_weight, 0u, 0u, seen, grid_pos, column_base, frame_best_dist, frame_best_pos);
  record_window(seen, k, gate ? tx0 : 1u, gate ? tx1 : 0u, gate ? ty0 : 1u, gate ? ty1 : 0u);
}
)";

// search_step block by block, for the forms that give search_block: the
// covering blocks in order, each with the record of the windows the step has
// walked so far.
inline constexpr std::string_view kSearchBlockStepSource = R"(
void search_step(uint step, uint frame_index, uint frame_slot, uint block_lo_x, uint block_hi_x,
                 uint block_lo_y, uint block_hi_y, uint seed_x, uint seed_y, float c_min,
                 ARRAY_PARAM(uint, grid_pos, 8), uint column_base,
                 ARRAY_PARAM(float, seed_patch, PATCH_LEN), uint lane, float chan_weight,
                 INOUT(float) frame_best_dist, INOUT(uint) frame_best_pos) {
  SeenWindows seen;
  clear_seen(seen);
  UNROLL for (uint dy = 0u; dy < uint(COVER); ++dy) {
    UNROLL for (uint dx = 0u; dx < uint(COVER); ++dx) {
      uint k = uint(COVER) * dy + dx;
      bool in_range = (block_lo_x + dx <= block_hi_x) && (block_lo_y + dy <= block_hi_y);
      search_block(in_range, min(block_lo_x + dx, block_hi_x), min(block_lo_y + dy, block_hi_y), k,
                   step, seed_x, seed_y, c_min, seen, grid_pos, column_base, frame_index,
                   frame_slot, seed_patch, lane, chan_weight, frame_best_dist, frame_best_pos);
    }
  }
}
)";

// What the branching form gives search_block: one covering block of a
// trajectory step, which calls the form's scan_window.
inline constexpr std::string_view kSearchBranchingBlockSource = R"(
// Covering block (bx, by) of step `step`, entry k of the step's record, for a
// block in range: the confidence gate, the vector, the window, the walk over
// exactly its positions, and the record of the window.
void search_block(bool in_range, uint bx, uint by, uint k, uint step, uint seed_x, uint seed_y,
                  float c_min, INOUT(SeenWindows) seen, ARRAY_PARAM(uint, grid_pos, 8),
                  uint column_base, uint frame_index, uint frame_slot,
                  ARRAY_PARAM(float, seed_patch, PATCH_LEN), uint lane, float chan_weight,
                  INOUT(float) frame_best_dist, INOUT(uint) frame_best_pos) {
  if (!in_range) {
    return;
  }
  uint blk = by * BLOCKS_X + bx;
  if (confidence[step * CONF_STRIDE + blk] >= c_min) {
    uint tx0 = 0u;
    uint tx1 = 0u;
    uint ty0 = 0u;
    uint ty1 = 0u;
    predicted_window(step, blk, seed_x, seed_y, tx0, tx1, ty0, ty1);
    scan_window(false, true, seed_patch, tx0, tx1, ty0, ty1, frame_slot, frame_index, lane, 0u,
                chan_weight, 0u, 0u, seen, grid_pos, column_base, frame_best_dist,
                frame_best_pos);
    record_window(seen, k, tx0, tx1, ty0, ty1);
  }
}
)";

// The branching form (Vulkan GPUs).
inline constexpr std::string_view kSearchBranchingSource = R"(
// The walk over exactly the window [x0, x1] x [y0, y1], row by row, each
// wanted candidate's columns read from the ring.
void scan_window(bool spatial, bool gate, ARRAY_PARAM(float, column, PATCH_LEN), uint x0, uint x1,
                 uint y0, uint y1, uint slot, uint frame_index, uint lane, uint base, float scale,
                 uint ref_x, uint ref_y, INOUT(SeenWindows) seen, ARRAY_PARAM(uint, grid_pos, 8),
                 uint column_base, INOUT(float) best_dist, INOUT(uint) best_pos) {
  uint y = y0;
  while (y <= y1) {
    uint x = x0;
    while (x <= x1) {
      uint p = pack_pos_t(x, y, frame_index);
      if (candidate_wanted(spatial, x, y, p, seen, grid_pos, column_base)) {
        float d = candidate_distance(column, x, y, slot, lane, scale);
        take_candidate(spatial, d, x, y, p, ref_x, ref_y, lane, base, best_dist, best_pos);
      }
      x = x + 1u;
    }
    y = y + 1u;
  }
}

)";

// The register-windows form (the CPU adapter), for devices where a read costs
// far more than a shuffle (a CPU runs each lane's read on its own): a window
// of candidate corners is scanned from eight rows of its pixels that the
// group's lanes hold, lane L column x0 + 8b + L of every block b (WIN_BLOCKS
// blocks, enough for the widest window of either search and the patch's
// width), so the columns of a candidate come from the lanes holding them by
// shuffles instead of eight reads per lane, and moving down a row reads one
// row. A block of the window gives eight candidates at once, lane L the one
// whose left column is the block's column L: its column j comes from lane L
// + j of the block or of the next, and the reference's column j from lane j,
// so the lanes measure eight candidates side by side with no sum across
// lanes per candidate. Distances are candidate_distance's, summed in the same
// order (each column's rows, then the columns in the eight-lane sum's
// pairs); candidates enter the list, or compete for a step's best, in the
// same order with the same strict comparisons. Entry (k WIN_BLOCKS + b)
// CHANNELS + c of a window holds channel c of its row k, block b. A search
// uses the first nb blocks, the fewest its window of corners and the patch's
// width need (nb, a constant, is WIN_BLOCKS for the spatial search and
// TRAJ_WIN_BLOCKS for the trajectory's, whose windows are narrower): blocks
// 0 .. nb - 2 hold every corner, block nb - 1 the columns of the last
// corners' patches.
inline constexpr std::string_view kSearchRegisterWindowsSource = R"(
#define WIN_LEN (8 * WIN_BLOCKS * CHANNELS)

// Row k of the window from frame row y: this lane's column x0 + 8b + lane of
// every block b < nb, clamped into the frame (a clamped column feeds no
// candidate of the window).
void window_load_row(ARRAY_PARAM(float, win, WIN_LEN), uint k, uint x0, uint y, uint slot,
                     uint lane, uint nb) {
  UNROLL for (uint b = 0u; b < nb; ++b) {
    PIX v = read_line(ring, min(x0 + 8u * b + lane, WIDTH - 1u), y, slot);
    UNROLL for (uint c = 0u; c < uint(CHANNELS); ++c) {
      win[(k * uint(WIN_BLOCKS) + b) * uint(CHANNELS) + c] = PIX_LANE(v, c);
    }
  }
}

// The eight rows from frame row y.
void window_load(ARRAY_PARAM(float, win, WIN_LEN), uint x0, uint y, uint slot, uint lane,
                 uint nb) {
  UNROLL for (uint k = 0u; k < 8u; ++k) {
    window_load_row(win, k, x0, y + k, slot, lane, nb);
  }
}

// One row down: the rows move up and frame row `last` becomes row 7.
void window_next_row(ARRAY_PARAM(float, win, WIN_LEN), uint x0, uint last, uint slot, uint lane,
                     uint nb) {
  UNROLL for (uint i = 0u; i < 7u * nb * uint(CHANNELS); ++i) {
    uint at = (i / (nb * uint(CHANNELS))) * uint(WIN_BLOCKS) * uint(CHANNELS) +
              i % (nb * uint(CHANNELS));
    win[at] = win[at + uint(WIN_BLOCKS) * uint(CHANNELS)];
  }
  window_load_row(win, 7u, x0, last, slot, lane, nb);
}

// The first nb blocks turned by one, the first becoming the last: after b
// turns blocks b and b + 1 are at 0 and 1, and nb turns restore the window.
void window_rotate(ARRAY_PARAM(float, win, WIN_LEN), uint nb) {
  UNROLL for (uint k = 0u; k < 8u; ++k) {
    UNROLL for (uint c = 0u; c < uint(CHANNELS); ++c) {
      uint row = k * uint(WIN_BLOCKS) * uint(CHANNELS) + c;
      float first = win[row];
      UNROLL for (uint b = 0u; b < nb - 1u; ++b) {
        win[row + b * uint(CHANNELS)] = win[row + (b + 1u) * uint(CHANNELS)];
      }
      win[row + (nb - 1u) * uint(CHANNELS)] = first;
    }
  }
}

// Back to the window's own order after the turns that brought block nb - 2
// to 0 (nb - 2 of them): two more, none when nb is 2.
void window_restore(ARRAY_PARAM(float, win, WIN_LEN), uint nb) {
  if (nb > 2u) {
    window_rotate(win, nb);
    window_rotate(win, nb);
  }
}

// The squared differences between the reference's columns and this lane's
// column of window block b, column by column: sums[j] holds those of column j
// of the reference (lane j's `column`), its rows (and channels) summed in
// order. The candidate whose column j this lane holds is lane - j's of the
// block (or, past the eighth column, of the block before), so a lane measures
// a column of eight candidates at once with no shuffle of the window's
// pixels. The reference's columns are shuffled here by constant lanes, not
// spread once into an array of 64 per channel: the driver compiled such an
// array a fifth slower, for the same code.
void column_sums(ARRAY_PARAM(float, column, PATCH_LEN), ARRAY_PARAM(float, win, WIN_LEN), uint b,
                 ARRAY_PARAM(float, sums, 8)) {
  UNROLL for (uint j = 0u; j < 8u; ++j) {
    sums[j] = 0.0f;
  }
  UNROLL for (uint k = 0u; k < 8u; ++k) {
    UNROLL for (uint j = 0u; j < 8u; ++j) {
      UNROLL for (uint c = 0u; c < uint(CHANNELS); ++c) {
        float e = shuffle8(column[k * uint(CHANNELS) + c], j) -
                  win[(k * uint(WIN_BLOCKS) + b) * uint(CHANNELS) + c];
        sums[j] = sums[j] + e * e;
      }
    }
  }
}

// candidate_distance of this lane's candidate, whose left column is the
// lane's column of window block 0 (`here`, block 0's column sums; `next`,
// block 1's): its column j is lane lane + j's of block 0, or of block 1 past
// the eighth. The columns are summed in the pairs of plane_ssd_reduce8, so
// the sum is the same bit for bit.
float lane_distance(ARRAY_PARAM(float, here, 8), ARRAY_PARAM(float, next, 8), uint lane,
                    float scale) {
  float col_sum[8];
  UNROLL for (uint j = 0u; j < 8u; ++j) {
    uint from = lane + j;
    float a = shuffle8(here[j], from);
    float b = shuffle8(next[j], from);
    col_sum[j] = from < 8u ? a : b;
  }
  float s = ((col_sum[0] + col_sum[1]) + (col_sum[2] + col_sum[3])) +
            ((col_sum[4] + col_sum[5]) + (col_sum[6] + col_sum[7]));
  return s * scale;
}

// x of lane j of the group, j the same in every lane but known only at run
// time: a select over the eight lanes, each read with a constant lane. The
// CPU adapter builds a shuffle by a run-time lane as a loop over the lanes,
// some twenty times the cost of one by a constant.
float lane_value(float x, uint j) {
  float v = shuffle8(x, 0u);
  UNROLL for (uint i = 1u; i < 8u; ++i) {
    v = j == i ? shuffle8(x, i) : v;
  }
  return v;
}
uint lane_value(uint x, uint j) {
  uint v = shuffle8(x, 0u);
  UNROLL for (uint i = 1u; i < 8u; ++i) {
    v = j == i ? shuffle8(x, i) : v;
  }
  return v;
}

// The lowest lane of the group whose `flag` is set, 8 when none is: the
// same in every lane.
uint lowest_lane(bool flag, uint lane) {
  uint v = flag ? lane : 8u;
  v = min(v, shuffle8_xor(v, 1u));
  v = min(v, shuffle8_xor(v, 2u));
  v = min(v, shuffle8_xor(v, 4u));
  return v;
}

// The lanes' candidates (distance d, packed p, `valid` where the lane holds
// one) enter the spatial list in lane order, each when it beats the list's
// worst entry at its turn. The worst entry only falls, so a candidate that
// does not beat it at the start never enters; the loop turns once per
// candidate that may, and the list is the one shift_insert8_gated leaves
// candidate after candidate.
void insert_lanes(float d, uint p, bool valid, uint lane, uint base, INOUT(float) best_dist,
                  INOUT(uint) best_pos) {
  bool want = valid && d < shuffle8(best_dist, base + 7u);
  uint next = lowest_lane(want, lane);
  while (next < 8u) {
    shift_insert8_gated(best_dist, best_pos, lane_value(d, next), lane_value(p, next), lane,
                        base);
    want = want && lane > next && d < shuffle8(best_dist, base + 7u);
    next = lowest_lane(want, lane);
  }
}

// The lanes' candidates compete for a trajectory step's running best in lane
// order, each replacing it when strictly nearer: the best becomes the nearest
// of them when that is nearer, with the position of the first lane at that
// distance.
void take_lanes(float d, uint p, bool valid, uint lane, INOUT(float) best_dist,
                INOUT(uint) best_pos) {
  bool nearer = valid && d < best_dist;
  float v = nearer ? d : best_dist;
  v = min(v, shuffle8_xor(v, 1u));
  v = min(v, shuffle8_xor(v, 2u));
  v = min(v, shuffle8_xor(v, 4u));
  uint first = lowest_lane(nearer && d == v, lane);
  uint first_pos = lane_value(p, first);
  best_dist = first < 8u ? v : best_dist;
  best_pos = first < 8u ? first_pos : best_pos;
}

// The walk over exactly the window [x0, x1] x [y0, y1], row by row and
// block by block, eight candidates at a time from the lanes' window of its
// pixels.
void scan_window(bool spatial, bool gate, ARRAY_PARAM(float, column, PATCH_LEN), uint x0, uint x1,
                 uint y0, uint y1, uint slot, uint frame_index, uint lane, uint base, float scale,
                 uint ref_x, uint ref_y, INOUT(SeenWindows) seen, ARRAY_PARAM(uint, grid_pos, 8),
                 uint column_base, INOUT(float) best_dist, INOUT(uint) best_pos) {
  float win[WIN_LEN];
  uint nb = spatial ? uint(WIN_BLOCKS) : uint(TRAJ_WIN_BLOCKS);
  window_load(win, x0, y0, slot, lane, nb);
  // Tested at their ends: every window has a row and a block of corners, and
  // the CPU adapter runs a loop's body once more, with no lane active, when
  // its test comes first.
  uint y = y0;
  do {
    float here[8];
    float next[8];
    column_sums(column, win, 0u, here);
    uint b = 0u;
    do {
      uint x = x0 + 8u * b + lane;
      uint p = pack_pos_t(x, y, frame_index);
      bool valid = x <= x1 && candidate_wanted(spatial, x, y, p, seen, grid_pos, column_base);
      column_sums(column, win, 1u, next);
      float dist = lane_distance(here, next, lane, scale);
      if (spatial) {
        if (x == ref_x && y == ref_y) {
          dist = DIST_REFERENCE;
        }
        insert_lanes(dist, p, valid, lane, base, best_dist, best_pos);
      } else {
        take_lanes(dist, p, valid, lane, best_dist, best_pos);
      }
      if (b + 2u < nb) {
        window_rotate(win, nb);
      }
      UNROLL for (uint j = 0u; j < 8u; ++j) {
        here[j] = next[j];
      }
      b = b + 1u;
    } while (b + 1u < nb);
    window_restore(win, nb);
    y = y + 1u;
    if (y <= y1) {
      window_next_row(win, x0, y + 7u, slot, lane, nb);
    }
  } while (y <= y1);
}

// Whether one of the windows in `seen` holds the whole of [x0, x1] x [y0,
// y1]: then no position of it can be measured again.
bool window_walked(uint x0, uint x1, uint y0, uint y1, INOUT(SeenWindows) seen) {
  bool inside = false;
  UNROLL for (uint k = 0u; k < uint(COVER2); ++k) {
    if (x0 >= seen.x0[k] && x1 <= seen.x1[k] && y0 >= seen.y0[k] && y1 <= seen.y1[k]) {
      inside = true;
    }
  }
  return inside;
}

// A trajectory step: the windows of the covering blocks that pass the gate,
// in block order, each unless a window listed before holds it whole (its
// positions would all be found seen, so the other forms measure none of
// them), then one run-time loop that walks the listed windows, each with the
// record of those walked before it. The CPU adapter runs both ways of every
// branch and every loop body at least once, so a block's walk behind a
// branch cost its full price whatever the gate said: every block's window
// was walked, mostly the first block's again (neighbouring blocks mostly
// carry one vector). Now each distinct window costs one walk, and a step
// whose blocks all fail the gate one walk with no lane active.
void search_step(uint step, uint frame_index, uint frame_slot, uint block_lo_x, uint block_hi_x,
                 uint block_lo_y, uint block_hi_y, uint seed_x, uint seed_y, float c_min,
                 ARRAY_PARAM(uint, grid_pos, 8), uint column_base,
                 ARRAY_PARAM(float, seed_patch, PATCH_LEN), uint lane, float chan_weight,
                 INOUT(float) frame_best_dist, INOUT(uint) frame_best_pos) {
  SeenWindows listed;
  clear_seen(listed);
  uint count = 0u;
  UNROLL for (uint dy = 0u; dy < uint(COVER); ++dy) {
    UNROLL for (uint dx = 0u; dx < uint(COVER); ++dx) {
      bool in_range = (block_lo_x + dx <= block_hi_x) && (block_lo_y + dy <= block_hi_y);
      uint blk = min(block_lo_y + dy, block_hi_y) * BLOCKS_X + min(block_lo_x + dx, block_hi_x);
      bool gate = in_range && confidence[step * CONF_STRIDE + blk] >= c_min;
      uint tx0 = 0u;
      uint tx1 = 0u;
      uint ty0 = 0u;
      uint ty1 = 0u;
      predicted_window(step, blk, seed_x, seed_y, tx0, tx1, ty0, ty1);
      bool fresh = gate && !window_walked(tx0, tx1, ty0, ty1, listed);
      // Index COVER2 matches no entry: a window not listed writes nothing.
      record_window(listed, fresh ? count : uint(COVER2), tx0, tx1, ty0, ty1);
      count = fresh ? count + 1u : count;
    }
  }
  SeenWindows seen;
  clear_seen(seen);
  // Tested at its end, the walk of a step with no window masked: the CPU
  // adapter runs a loop's body once more, with no lane active, when its test
  // comes first.
  uint w = 0u;
  do {
    uint tx0 = listed.x0[0];
    uint tx1 = listed.x1[0];
    uint ty0 = listed.y0[0];
    uint ty1 = listed.y1[0];
    UNROLL for (uint i = 1u; i < uint(COVER2); ++i) {
      bool hit = w == i;
      tx0 = hit ? listed.x0[i] : tx0;
      tx1 = hit ? listed.x1[i] : tx1;
      ty0 = hit ? listed.y0[i] : ty0;
      ty1 = hit ? listed.y1[i] : ty1;
    }
    if (w < count) {
      scan_window(false, true, seed_patch, tx0, tx1, ty0, ty1, frame_slot, frame_index, lane, 0u,
                  chan_weight, 0u, 0u, seen, grid_pos, column_base, frame_best_dist,
                  frame_best_pos);
      record_window(seen, w, tx0, tx1, ty0, ty1);
    }
    w = w + 1u;
  } while (w < count);
}
)";

// The searches themselves, after the form's include.
inline constexpr std::string_view kSearchSource = R"(
// Fills the group's best-eight list (lane j holds entry j; every lane starts
// with DIST_EMPTY and position 0) with the reference at (ref_x, ref_y) first
// and then the nearest other positions of the window of top-left corners
// within SPATIAL_RADIUS of it, clamped into the frame, visited row by row.
void spatial_search(ARRAY_PARAM(float, ref_patch, PATCH_LEN), uint ref_x, uint ref_y,
                    uint centre_slot, uint lane, uint base, float chan_weight,
                    INOUT(float) best_dist, INOUT(uint) best_pos) {
  uint win_x0 = clamp_top_left(int(ref_x) - int(SPATIAL_RADIUS), WIDTH - 8u);
  uint win_x1 = clamp_top_left(int(ref_x) + int(SPATIAL_RADIUS), WIDTH - 8u);
  uint win_y0 = clamp_top_left(int(ref_y) - int(SPATIAL_RADIUS), HEIGHT - 8u);
  uint win_y1 = clamp_top_left(int(ref_y) + int(SPATIAL_RADIUS), HEIGHT - 8u);
  // The spatial walk records nor reads any window or member.
  SeenWindows none;
  clear_seen(none);
  uint no_members[8];
  UNROLL for (uint j = 0u; j < 8u; ++j) {
    no_members[j] = 0u;
  }
  scan_window(true, true, ref_patch, win_x0, win_x1, win_y0, win_y1, centre_slot, 0u, lane, base,
              chan_weight, ref_x, ref_y, none, no_members, 0u, best_dist, best_pos);
}

// Follows the seed at (seed_x, seed_y) of the centre frame through the
// 2 RADIUS neighbour frames (step t reads neighbour_slots[t] and field t of
// mv_field and confidence): in each, the best match inside the windows of
// +-REFINE around the positions that the covering blocks passing c_min
// predict, merged into the seed's column grid_dist / grid_pos[column_base ..
// column_base + grid_steps - 1], kept sorted by distance (ties: earlier step
// first). Distances are measured against the seed's own patch.
void trajectory_search(ARRAY_PARAM(float, seed_patch, PATCH_LEN), uint seed_x, uint seed_y,
                       uint lane, float chan_weight, float c_min,
                       ARRAY_PARAM(float, grid_dist, 8), ARRAY_PARAM(uint, grid_pos, 8),
                       uint column_base, uint grid_steps) {
  uint block_lo_x = 0u;
  uint block_hi_x = 0u;
  uint block_lo_y = 0u;
  uint block_hi_y = 0u;
  covering_blocks(seed_x, BLOCKS_X, block_lo_x, block_hi_x);
  covering_blocks(seed_y, BLOCKS_Y, block_lo_y, block_hi_y);
  uint step = 0u;
  while (step < 2u * RADIUS) {
    uint frame_slot = neighbour_slots[step];
    uint frame_index = step + 1u;
    float frame_best_dist = DIST_EMPTY;
    uint frame_best_pos = 0u;
    search_step(step, frame_index, frame_slot, block_lo_x, block_hi_x, block_lo_y, block_hi_y,
                seed_x, seed_y, c_min, grid_pos, column_base, seed_patch, lane, chan_weight,
                frame_best_dist, frame_best_pos);
    float d = frame_best_dist;
    uint p = frame_best_pos;
    UNROLL for (uint j = 0u; j < grid_steps; ++j) {
      uint q = column_base + j;
      float old_d = grid_dist[q];
      uint old_p = grid_pos[q];
      bool less = d < old_d;
      grid_dist[q] = less ? d : old_d;
      grid_pos[q] = less ? p : old_p;
      d = less ? old_d : d;
      p = less ? old_p : p;
    }
    step = step + 1u;
  }
}
)";

// The search includes of a form, in order, after kPlaneOpsSource: counted
// when warp_uniform is set (whatever the form), else branching for Direct
// and register windows for FewerReads.
inline std::vector<std::string_view> search_sources(kernels::DeviceForm form, bool warp_uniform) {
  if (warp_uniform) {
    return {kSearchBaseSource, kCoveringSource, kSearchCountedSource, kSearchBlockStepSource,
            kSearchSource};
  }
  if (form == kernels::DeviceForm::Direct) {
    return {kSearchBaseSource,           kCoveringSource,        kSearchBranchingSource,
            kSearchBranchingBlockSource, kSearchBlockStepSource, kSearchSource};
  }
  return {kSearchBaseSource, kCoveringSource, kSearchRegisterWindowsSource, kSearchSource};
}

}  // namespace lumivex::core::kernels::collab::fused
