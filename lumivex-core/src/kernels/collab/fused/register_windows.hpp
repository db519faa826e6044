// The register-windows form of the collaborative searches (the CPU
// adapter's), as a dialect include: scan_window and search_step for
// search.hpp's shared text (search_sources picks this include for
// DeviceForm::FewerReads without warp_uniform).
//
// For devices where a read costs far more than a shuffle (a CPU runs each
// lane's read on its own): a window of candidate corners is scanned from
// eight rows of its pixels that the group's lanes hold, lane L column x0 + 8b
// + L of every block b, so the columns of a candidate come from the lanes
// holding them by shuffles instead of eight reads per lane, and moving down
// a row reads one row. A chunk of eight corners of a row is measured at once
// along diagonals (chunk_distance): every lane sums one column of one real
// candidate at a time, then one reduction hands lane i candidate i's
// distance, so a row of 2 R + 1 corners costs its corners' columns and no
// more (the five corners of a trajectory window at refine 2 no longer cost
// the sixteen column sums of two blocks, nor the spatial search's nineteen
// those of four). Distances are candidate_distance's, summed in the same
// order (each column's rows, then the columns in the eight-lane sum's
// pairs); candidates enter the list, or compete for a step's best, in the
// same order with the same strict comparisons. Entry (k WIN_BLOCKS + b)
// CHANNELS + c of a window holds channel c of its row k, block b. A search
// uses the first nb blocks, the fewest its window of corners and the
// patch's width need, ceil((2 R + 8) / 8) (nb, a constant, is WIN_BLOCKS for
// the spatial search and TRAJ_WIN_BLOCKS for the trajectory's).
//
// Needs: what search.hpp's kSearchBaseSource needs and gives, before it; the
// int constants WIN_BLOCKS, TRAJ_WIN_BLOCKS and COVER_ROUNDS = ceil(COVER2 /
// 8). Depends on: nothing else.
// Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::collab::fused {

// Lists a step's distinct windows in search_step, then walks each through scan_window, where
// chunk_distance gives every lane one candidate's distance and take_chunk passes it to the list or
// the running best. Window state carries over between rows, so order matters: row 7 is loaded
// before measuring, and window_restore must precede window_shift_rows, or the next row 7, loaded
// in unturned block order, would not line up with rows 0 to 6. With 19 corners and four blocks,
// two full chunks turn the window twice, the last three corners read original blocks 2 and 3, and
// two more turns restore it.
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

// Rows 0 .. 6 of the window from frame rows y .. y + 6; the walk reads row 7
// of each row of corners itself.
void window_load(ARRAY_PARAM(float, win, WIN_LEN), uint x0, uint y, uint slot, uint lane,
                 uint nb) {
  UNROLL for (uint k = 0u; k < 7u; ++k) {
    window_load_row(win, k, x0, y + k, slot, lane, nb);
  }
}

// One row down: rows 1 .. 7 move up to 0 .. 6, leaving row 7 for the next
// frame row. Moves only: the read of the new row comes with the walk's next
// row of corners, so the last row of corners reads none (the CPU adapter
// would run a read behind a test whatever it said).
void window_shift_rows(ARRAY_PARAM(float, win, WIN_LEN), uint nb) {
  UNROLL for (uint i = 0u; i < 7u * nb * uint(CHANNELS); ++i) {
    uint at = (i / (nb * uint(CHANNELS))) * uint(WIN_BLOCKS) * uint(CHANNELS) +
              i % (nb * uint(CHANNELS));
    win[at] = win[at + uint(WIN_BLOCKS) * uint(CHANNELS)];
  }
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

// Back to the window's own order after `turns` turns: nb - turns more,
// none when there were none.
void window_restore(ARRAY_PARAM(float, win, WIN_LEN), uint nb, uint turns) {
  if (turns > 0u) {
    UNROLL for (uint t = turns; t < nb; ++t) {
      window_rotate(win, nb);
    }
  }
}

// Lane i receives the sum of part[i] over the group's lanes, added in the
// pairs of plane_ssd_reduce8 (partners at xor 1, then 2, then 4), so it is
// plane_ssd_reduce8(part[i]) bit for bit: IEEE addition is commutative, and
// each step adds the same two partial sums. Each step keeps the entries
// whose index bit is the lane's and adds the partner's copy of them, so
// eight sums cost seven shuffles where eight butterflies cost 24.
float reduce_scatter8(ARRAY_PARAM(float, part, 8), uint lane) {
  bool b0 = (lane & 1u) != 0u;
  float halves[4];
  UNROLL for (uint m = 0u; m < 4u; ++m) {
    float keep = b0 ? part[2u * m + 1u] : part[2u * m];
    float give = b0 ? part[2u * m] : part[2u * m + 1u];
    halves[m] = keep + shuffle8_xor(give, 1u);
  }
  bool b1 = (lane & 2u) != 0u;
  float quarters[2];
  UNROLL for (uint m = 0u; m < 2u; ++m) {
    float keep = b1 ? halves[2u * m + 1u] : halves[2u * m];
    float give = b1 ? halves[2u * m] : halves[2u * m + 1u];
    quarters[m] = keep + shuffle8_xor(give, 2u);
  }
  bool b2 = (lane & 4u) != 0u;
  float keep = b2 ? quarters[1] : quarters[0];
  float give = b2 ? quarters[0] : quarters[1];
  return keep + shuffle8_xor(give, 4u);
}

// candidate_distance of the first `count` (1 .. 8, a constant) candidates of
// a chunk, whose left columns are the columns of window block 0 (block 1
// holds the eight after them): lane i receives candidate i's. Candidate i is
// measured along a diagonal: lane L pairs the column it holds (of block 0
// where L >= i, of block 1 below) with the reference's column (L - i) mod 8,
// so every lane sums a column of a real candidate and none measures a
// candidate past the count. The column sums, each over its rows (and
// channels) in order, are turned back to lane j = the reference's column and
// added across the lanes in plane_ssd_reduce8's pairs.
float chunk_distance(ARRAY_PARAM(float, column, PATCH_LEN), ARRAY_PARAM(float, win, WIN_LEN),
                     uint count, uint lane, float scale) {
  float part[8];
  UNROLL for (uint i = 0u; i < 8u; ++i) {
    part[i] = 0.0f;
  }
  UNROLL for (uint i = 0u; i < count; ++i) {
    bool own = lane >= i;
    float acc = 0.0f;
    UNROLL for (uint k = 0u; k < 8u; ++k) {
      UNROLL for (uint c = 0u; c < uint(CHANNELS); ++c) {
        uint at = k * uint(WIN_BLOCKS) * uint(CHANNELS) + c;
        float pixel = own ? win[at] : win[at + uint(CHANNELS)];
        float e = shuffle8(column[k * uint(CHANNELS) + c], lane + 8u - i) - pixel;
        acc = acc + e * e;
      }
    }
    part[i] = shuffle8(acc, lane + i);
  }
  return reduce_scatter8(part, lane) * scale;
}

// x of lane j of the group, j the same in every lane but known only at run
// time: a select over the eight lanes, each read with a constant lane. The
// CPU adapter builds a shuffle by a run-time lane as a loop over the lanes,
// some twenty times the cost of one by a constant. Every shuffle runs before
// the selects: a shuffle inside a conditional keeps the conditional a branch,
// which that device runs both ways under a mask.
float lane_value(float x, uint j) {
  float v = shuffle8(x, 0u);
  UNROLL for (uint i = 1u; i < 8u; ++i) {
    float from = shuffle8(x, i);
    v = j == i ? from : v;
  }
  return v;
}
uint lane_value(uint x, uint j) {
  uint v = shuffle8(x, 0u);
  UNROLL for (uint i = 1u; i < 8u; ++i) {
    uint from = shuffle8(x, i);
    v = j == i ? from : v;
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
// candidate after candidate. The candidate of a turn beats the worst entry
// of its turn, so the gate shift_insert8_gated would test holds and the
// insertion is shift_insert8's: no shuffle sits behind a branch (the CPU
// adapter runs a branch both ways under a mask, and a shuffle there by a
// slow path).
void insert_lanes(float d, uint p, bool valid, uint lane, uint base, INOUT(float) best_dist,
                  INOUT(uint) best_pos) {
  float worst = shuffle8(best_dist, base + 7u);
  bool want = valid && d < worst;
  uint next = lowest_lane(want, lane);
  while (next < 8u) {
    shift_insert8(best_dist, best_pos, lane_value(d, next), lane_value(p, next), lane);
    worst = shuffle8(best_dist, base + 7u);
    want = want && lane > next && d < worst;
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

// What the chunk's candidates do, this lane's at (x, y) with distance dist,
// a candidate where `in_chunk`: within the window, in the spatial search
// they enter the lane's list (the reference marked as such); in a trajectory
// step, those neither searched by an earlier block nor held before this
// seed's column compete for the running best.
void take_chunk(bool spatial, float dist, uint x, uint y, bool in_chunk, uint x1, uint ref_x,
                uint ref_y, uint frame_index, uint lane, uint base, INOUT(SeenWindows) seen,
                ARRAY_PARAM(uint, grid_pos, 8), uint column_base, INOUT(float) best_dist,
                INOUT(uint) best_pos) {
  uint p = pack_pos_t(x, y, frame_index);
  bool valid = in_chunk && x <= x1 &&
               candidate_wanted(spatial, x, y, p, seen, grid_pos, column_base);
  if (spatial) {
    float d = dist;
    if (x == ref_x && y == ref_y) {
      d = DIST_REFERENCE;
    }
    insert_lanes(d, p, valid, lane, base, best_dist, best_pos);
  } else {
    take_lanes(dist, p, valid, lane, best_dist, best_pos);
  }
}

// The walk over exactly the window [x0, x1] x [y0, y1], row by row, eight
// candidates of a row at a time from the lanes' window of its pixels: the
// chunks of eight corners in a run-time loop, the window turned a block
// after each so the chunk's blocks stay at 0 and 1 (constant indices), then
// the row's last corners (2 R + 1 is odd, so there are some), as many as
// the window's width leaves, measured in a chunk of their own.
void scan_window(bool spatial, bool gate, ARRAY_PARAM(float, column, PATCH_LEN), uint x0, uint x1,
                 uint y0, uint y1, uint slot, uint frame_index, uint lane, uint base, float scale,
                 uint ref_x, uint ref_y, INOUT(SeenWindows) seen, ARRAY_PARAM(uint, grid_pos, 8),
                 uint column_base, INOUT(float) best_dist, INOUT(uint) best_pos) {
  float win[WIN_LEN];
  uint nb = spatial ? uint(WIN_BLOCKS) : uint(TRAJ_WIN_BLOCKS);
  uint corners = 2u * (spatial ? SPATIAL_RADIUS : REFINE) + 1u;
  uint full = corners / 8u;
  uint tail = corners % 8u;
  window_load(win, x0, y0, slot, lane, nb);
  // Tested at their ends: every window has a row and every full chunk loop
  // a chunk, and the CPU adapter runs a loop's body once more, with no lane
  // active, when its test comes first.
  uint y = y0;
  do {
    window_load_row(win, 7u, x0, y + 7u, slot, lane, nb);
    if (full > 0u) {
      uint b = 0u;
      do {
        float dist = chunk_distance(column, win, 8u, lane, scale);
        take_chunk(spatial, dist, x0 + 8u * b + lane, y, true, x1, ref_x, ref_y, frame_index,
                   lane, base, seen, grid_pos, column_base, best_dist, best_pos);
        window_rotate(win, nb);
        b = b + 1u;
      } while (b < full);
    }
    float dist = chunk_distance(column, win, tail, lane, scale);
    take_chunk(spatial, dist, x0 + 8u * full + lane, y, lane < tail, x1, ref_x, ref_y,
               frame_index, lane, base, seen, grid_pos, column_base, best_dist, best_pos);
    window_restore(win, nb, full);
    window_shift_rows(win, nb);
    y = y + 1u;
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
  // The covering blocks' confidences and vectors, read by the lanes side by
  // side (lane i block 8 r + i of round r, the last block past the cover)
  // instead of three reads a block in every lane: each block's is then
  // taken from its lane.
  float block_conf[COVER_ROUNDS];
  int block_vx[COVER_ROUNDS];
  int block_vy[COVER_ROUNDS];
  UNROLL for (uint r = 0u; r < uint(COVER_ROUNDS); ++r) {
    uint k = min(8u * r + lane, uint(COVER2) - 1u);
    uint blk = min(block_lo_y + k / uint(COVER), block_hi_y) * BLOCKS_X +
               min(block_lo_x + k % uint(COVER), block_hi_x);
    uint m = step * MV_STRIDE + 2u * blk;
    block_conf[r] = confidence[step * CONF_STRIDE + blk];
    block_vx[r] = mv_field[m];
    block_vy[r] = mv_field[m + 1u];
  }
  SeenWindows listed;
  clear_seen(listed);
  uint count = 0u;
  UNROLL for (uint dy = 0u; dy < uint(COVER); ++dy) {
    UNROLL for (uint dx = 0u; dx < uint(COVER); ++dx) {
      uint k = uint(COVER) * dy + dx;
      bool in_range = (block_lo_x + dx <= block_hi_x) && (block_lo_y + dy <= block_hi_y);
      bool gate = in_range && shuffle8(block_conf[k / 8u], k % 8u) >= c_min;
      uint tx0 = 0u;
      uint tx1 = 0u;
      uint ty0 = 0u;
      uint ty1 = 0u;
      window_of_vector(shuffle8(block_vx[k / 8u], k % 8u), shuffle8(block_vy[k / 8u], k % 8u),
                       seed_x, seed_y, tx0, tx1, ty0, ty1);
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

}  // namespace lumivex::core::kernels::collab::fused
