// The patch searches of the collaborative filter, as dialect includes: the
// candidate distance and the spatial best-eight search in the centre frame
// (kSpatialSearchSource), and the motion-guided search that follows a seed
// patch through the neighbour frames (kTrajectorySearchSource).
//
// Every search runs in all eight lanes of a group together, on one candidate
// at a time: lane L reads column x + L of the candidate, the distance comes
// out of an eight-lane sum, and every value that steers a loop or a branch is
// the same in the group's lanes. WARP_UNIFORM selects the form: set, the loops
// have build-time trip counts over the full square of offsets and reject by
// selection, so every group of a subgroup runs the same instructions (CUDA);
// clear, they run over exactly the window and skip by branching (Vulkan).
// Both forms try the same candidates in the same order with the same strict
// comparisons, so they leave the same lists.
//
// REGISTER_WINDOWS (defined, with WIN_BLOCKS, in the CPU adapter's form; only
// with WARP_UNIFORM clear) keeps the branching form's order and arithmetic but
// takes candidates from windows of pixels the lanes hold (below).
//
// Distance markers: 3.0e38 an empty entry or rejected candidate, -1.0e38 the
// reference patch in its own spatial list; below 1.0e38 is a real distance.
//
// Needs: nlmeans helpers kPixelSource, kFrameAccessSource and
// kDistanceSource, kGroupSource and kPlaneOpsSource before them; the buffer
// `ring` (PIX); int constants LANES, CHANNELS and WARP_UNIFORM; uint constants
// WIDTH, HEIGHT and SPATIAL_RADIUS. The trajectory search also needs the
// buffers `mv_field` (int), `confidence` (float) and `neighbour_slots`
// (uint); uint constants RADIUS, REFINE, MV_STRIDE, CONF_STRIDE, BLK_STEP,
// BLKSIZE, BLOCKS_X and BLOCKS_Y; and the int constant COVER =
// ceil(BLKSIZE / BLK_STEP). Depends on: nothing else. Thread safety:
// constants.
#pragma once

#include <string_view>

namespace lumivex::core::collab::kernels::fused {

inline constexpr std::string_view kSpatialSearchSource = R"(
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

#ifdef REGISTER_WINDOWS
// Register windows, the form for devices where a read costs far more than a
// shuffle (a CPU runs each lane's read on its own): a window of candidate
// corners is scanned from eight rows of its pixels that the group's lanes
// hold, lane L column x0 + 8b + L of every block b (WIN_BLOCKS blocks, enough
// for the widest window of either search and the patch's width), so the
// columns of a candidate come from the lanes holding them by shuffles instead
// of eight reads per lane, and moving down a row reads one row. Distances are
// candidate_distance's, summed in the same order; candidates are visited in
// the same order. Entry (k WIN_BLOCKS + b) CHANNELS + c of a window holds
// channel c of its row k, block b. A search uses the first nb blocks, the
// fewest its window of corners and the patch's width need (nb, a constant,
// is WIN_BLOCKS for the spatial search and TRAJ_WIN_BLOCKS for the
// trajectory's, whose windows are narrower): blocks 0 .. nb - 2 hold every
// corner, block nb - 1 the columns of the last corners' patches.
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

// candidate_distance for the candidate whose left column is d (0 .. 7)
// columns right of block 0's first.
float window_distance(ARRAY_PARAM(float, column, PATCH_LEN), ARRAY_PARAM(float, win, WIN_LEN),
                      uint d, uint lane, float scale) {
  uint from = d + lane;
  bool first_block = from < 8u;
  float acc = 0.0f;
  UNROLL for (uint k = 0u; k < 8u; ++k) {
    UNROLL for (uint c = 0u; c < uint(CHANNELS); ++c) {
      uint at = k * uint(WIN_BLOCKS) * uint(CHANNELS) + c;
      float a = shuffle8(win[at], from);
      float b = shuffle8(win[at + uint(CHANNELS)], from);
      float e = column[k * uint(CHANNELS) + c] - (first_block ? a : b);
      acc = acc + e * e;
    }
  }
  float s = plane_ssd_reduce8(acc);
  return s * scale;
}
#endif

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
#if WARP_UNIFORM
  for (uint oy = 0u; oy < 2u * SPATIAL_RADIUS + 1u; ++oy) {
    for (uint ox = 0u; ox < 2u * SPATIAL_RADIUS + 1u; ++ox) {
      uint y = win_y0 + oy;
      uint x = win_x0 + ox;
      bool inside = (x <= win_x1) && (y <= win_y1);
      uint cx = min(x, win_x1);
      uint cy = min(y, win_y1);
      float d = candidate_distance(ref_patch, cx, cy, centre_slot, lane, chan_weight);
      d = inside ? d : DIST_EMPTY;
      if (inside && cx == ref_x && cy == ref_y) {
        d = DIST_REFERENCE;
      }
      shift_insert8(best_dist, best_pos, d, pack_pos_t(cx, cy, 0u), lane);
    }
  }
#elif defined(REGISTER_WINDOWS)
  float win[WIN_LEN];
  uint nb = uint(WIN_BLOCKS);
  window_load(win, win_x0, win_y0, centre_slot, lane, nb);
  uint y = win_y0;
  while (y <= win_y1) {
    for (uint b = 0u; b + 1u < nb; ++b) {
      for (uint d = 0u; d < 8u; ++d) {
        uint x = win_x0 + 8u * b + d;
        if (x > win_x1) {
          break;
        }
        float dist = window_distance(ref_patch, win, d, lane, chan_weight);
        if (x == ref_x && y == ref_y) {
          dist = DIST_REFERENCE;
        }
        shift_insert8_gated(best_dist, best_pos, dist, pack_pos_t(x, y, 0u), lane, base);
      }
      if (b + 2u < nb) {
        window_rotate(win, nb);
      }
    }
    window_restore(win, nb);
    y = y + 1u;
    if (y <= win_y1) {
      window_next_row(win, win_x0, y + 7u, centre_slot, lane, nb);
    }
  }
#else
  uint y = win_y0;
  while (y <= win_y1) {
    uint x = win_x0;
    while (x <= win_x1) {
      float d = candidate_distance(ref_patch, x, y, centre_slot, lane, chan_weight);
      if (x == ref_x && y == ref_y) {
        d = DIST_REFERENCE;
      }
      shift_insert8_gated(best_dist, best_pos, d, pack_pos_t(x, y, 0u), lane, base);
      x = x + 1u;
    }
    y = y + 1u;
  }
#endif
}
)";

// covering_lo and covering_blocks. Needs the uint constants BLK_STEP and
// BLKSIZE.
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

// Needs kCoveringSource before it.
inline constexpr std::string_view kTrajectorySearchSource = R"(
#define COVER2 (COVER * COVER)

// The windows of top-left corners already searched in one step, one entry
// per covering block; the empty entry is x0 = 1 > x1 = 0.
struct SeenWindows {
  uint x0[COVER2];
  uint x1[COVER2];
  uint y0[COVER2];
  uint y1[COVER2];
};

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

// Whether an earlier block of this step searched a window that holds the
// whole of [x0, x1] x [y0, y1], so no position of it can be measured again.
bool window_seen(uint x0, uint x1, uint y0, uint y1, INOUT(SeenWindows) seen) {
  bool inside = false;
  UNROLL for (uint k = 0u; k < uint(COVER2); ++k) {
    if (x0 >= seen.x0[k] && x1 <= seen.x1[k] && y0 >= seen.y0[k] && y1 <= seen.y1[k]) {
      inside = true;
    }
  }
  return inside;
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

// The step's running best over one block's window in the branch-free form:
// every position of the (2 REFINE + 1)^2 square from (tx0, ty0) is measured,
// clamped into the window, and rejected by selection when the gate failed,
// it lies past the window or it was seen.
void window_scan_uniform(bool gate, uint tx0, uint tx1, uint ty0, uint ty1,
                         INOUT(SeenWindows) seen, ARRAY_PARAM(uint, grid_pos, 8),
                         uint column_base, uint frame_index, uint frame_slot,
                         ARRAY_PARAM(float, seed_patch, PATCH_LEN), uint lane, float chan_weight,
                         INOUT(float) frame_best_dist, INOUT(uint) frame_best_pos) {
  for (uint oy = 0u; oy < 2u * REFINE + 1u; ++oy) {
    for (uint ox = 0u; ox < 2u * REFINE + 1u; ++ox) {
      uint y = ty0 + oy;
      uint x = tx0 + ox;
      bool inside = (x <= tx1) && (y <= ty1);
      uint cx = min(x, tx1);
      uint cy = min(y, ty1);
      uint p = pack_pos_t(cx, cy, frame_index);
      bool skip = position_seen(cx, cy, p, seen, grid_pos, column_base);
      bool valid = (gate && inside) && !skip;
      float d = candidate_distance(seed_patch, cx, cy, frame_slot, lane, chan_weight);
      d = valid ? d : DIST_EMPTY;
      bool better = d < frame_best_dist;
      frame_best_dist = better ? d : frame_best_dist;
      frame_best_pos = better ? p : frame_best_pos;
    }
  }
}

// One block of the branching form, for a block in range: the confidence
// gate, the vector, the window, the scan of exactly its positions, and the
// record of the window in entry k once it is scanned.
void block_body_divergent(uint bx, uint by, uint k, uint step, uint seed_x, uint seed_y,
                          float c_min, INOUT(SeenWindows) seen, ARRAY_PARAM(uint, grid_pos, 8),
                          uint column_base, uint frame_index, uint frame_slot,
                          ARRAY_PARAM(float, seed_patch, PATCH_LEN), uint lane, float chan_weight,
                          INOUT(float) frame_best_dist, INOUT(uint) frame_best_pos) {
  uint blk = by * BLOCKS_X + bx;
  if (confidence[step * CONF_STRIDE + blk] >= c_min) {
    uint tx0 = 0u;
    uint tx1 = 0u;
    uint ty0 = 0u;
    uint ty1 = 0u;
    predicted_window(step, blk, seed_x, seed_y, tx0, tx1, ty0, ty1);
#ifdef REGISTER_WINDOWS
    // Neighbouring blocks mostly carry one vector: a window an earlier block
    // searched whole has no position left to measure, so its pixels are not
    // read. (The other forms find every position seen one by one.)
    if (window_seen(tx0, tx1, ty0, ty1, seen)) {
      return;
    }
    float win[WIN_LEN];
    uint nb = uint(TRAJ_WIN_BLOCKS);
    window_load(win, tx0, ty0, frame_slot, lane, nb);
    uint y = ty0;
    while (y <= ty1) {
      for (uint b = 0u; b + 1u < nb; ++b) {
        for (uint d = 0u; d < 8u; ++d) {
          uint x = tx0 + 8u * b + d;
          if (x > tx1) {
            break;
          }
          uint p = pack_pos_t(x, y, frame_index);
          if (!position_seen(x, y, p, seen, grid_pos, column_base)) {
            float dist = window_distance(seed_patch, win, d, lane, chan_weight);
            if (dist < frame_best_dist) {
              frame_best_dist = dist;
              frame_best_pos = p;
            }
          }
        }
        if (b + 2u < nb) {
          window_rotate(win, nb);
        }
      }
      window_restore(win, nb);
      y = y + 1u;
      if (y <= ty1) {
        window_next_row(win, tx0, y + 7u, frame_slot, lane, nb);
      }
    }
#else
    uint y = ty0;
    while (y <= ty1) {
      uint x = tx0;
      while (x <= tx1) {
        uint p = pack_pos_t(x, y, frame_index);
        if (!position_seen(x, y, p, seen, grid_pos, column_base)) {
          float d = candidate_distance(seed_patch, x, y, frame_slot, lane, chan_weight);
          if (d < frame_best_dist) {
            frame_best_dist = d;
            frame_best_pos = p;
          }
        }
        x = x + 1u;
      }
      y = y + 1u;
    }
#endif
    record_window(seen, k, tx0, tx1, ty0, ty1);
  }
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
    SeenWindows seen;
    UNROLL for (uint k = 0u; k < uint(COVER2); ++k) {
      seen.x0[k] = 1u;
      seen.x1[k] = 0u;
      seen.y0[k] = 1u;
      seen.y1[k] = 0u;
    }
    UNROLL for (uint dy = 0u; dy < uint(COVER); ++dy) {
      UNROLL for (uint dx = 0u; dx < uint(COVER); ++dx) {
        uint k = uint(COVER) * dy + dx;
        bool in_range = (block_lo_x + dx <= block_hi_x) && (block_lo_y + dy <= block_hi_y);
#if WARP_UNIFORM
        uint bx = min(block_lo_x + dx, block_hi_x);
        uint by = min(block_lo_y + dy, block_hi_y);
        uint blk = by * BLOCKS_X + bx;
        bool gate = in_range && (confidence[step * CONF_STRIDE + blk] >= c_min);
        uint tx0 = 0u;
        uint tx1 = 0u;
        uint ty0 = 0u;
        uint ty1 = 0u;
        predicted_window(step, blk, seed_x, seed_y, tx0, tx1, ty0, ty1);
        window_scan_uniform(gate, tx0, tx1, ty0, ty1, seen, grid_pos, column_base, frame_index,
                            frame_slot, seed_patch, lane, chan_weight, frame_best_dist,
                            frame_best_pos);
        record_window(seen, k, gate ? tx0 : 1u, gate ? tx1 : 0u, gate ? ty0 : 1u,
                      gate ? ty1 : 0u);
#else
        if (in_range) {
          block_body_divergent(block_lo_x + dx, block_lo_y + dy, k, step, seed_x, seed_y, c_min,
                               seen, grid_pos, column_base, frame_index, frame_slot, seed_patch,
                               lane, chan_weight, frame_best_dist, frame_best_pos);
        }
#endif
      }
    }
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

}  // namespace lumivex::core::collab::kernels::fused
