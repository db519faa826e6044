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

#include "kernels/collab/fused/register_windows.hpp"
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

// The window of top-left corners within +-REFINE of where the vector (vx,
// vy) moves the seed, clamped into the frame: tx0 <= tx1 <= tx0 + 2 REFINE,
// and the same for y.
void window_of_vector(int vx, int vy, uint seed_x, uint seed_y, INOUT(uint) tx0, INOUT(uint) tx1,
                      INOUT(uint) ty0, INOUT(uint) ty1) {
  int pred_x = int(seed_x) + vx;
  int pred_y = int(seed_y) + vy;
  tx0 = clamp_top_left(pred_x - int(REFINE), WIDTH - 8u);
  tx1 = clamp_top_left(pred_x + int(REFINE), WIDTH - 8u);
  ty0 = clamp_top_left(pred_y - int(REFINE), HEIGHT - 8u);
  ty1 = clamp_top_left(pred_y + int(REFINE), HEIGHT - 8u);
}

// The window of block blk's vector of step `step`.
void predicted_window(uint step, uint blk, uint seed_x, uint seed_y, INOUT(uint) tx0,
                      INOUT(uint) tx1, INOUT(uint) ty0, INOUT(uint) ty1) {
  uint m = step * MV_STRIDE + 2u * blk;
  window_of_vector(mv_field[m], mv_field[m + 1u], seed_x, seed_y, tx0, tx1, ty0, ty1);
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
