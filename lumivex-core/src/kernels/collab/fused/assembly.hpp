// Group assembly of the collaborative kernel, as a dialect include: reading
// a patch column, gathering the spatial best-eight list into every lane, and
// the trajectory grid that follows the list's first 8 / GRID_FRAMES entries
// (the seeds; seed 0 is the reference) through the neighbour frames.
//
// Grid layout: member m = GRID_FRAMES x s + f, f = 0 the seed itself (a
// centre-frame patch, distance 0), f >= 1 its column of nearest matches in
// different neighbour frames, in ascending distance; (DIST_EMPTY, 0) where no
// match was found. Seeds run in order, each search skipping the positions
// the grid already holds, so a complete grid holds eight different patches.
//
// Needs: the search includes of search.hpp before it (and their needs);
// kTrajectoryGridSource also the int constant GRID_FRAMES (2 or 4). Depends on: nothing else.
// Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::collab::fused {

inline constexpr std::string_view kAssemblySource = R"(
// This lane's column of the 8x8 patch at (x, y) of ring slot `slot`: entry
// i x CHANNELS + c is channel c of pixel (x + lane, y + i).
void read_patch_column(ARRAY_PARAM(float, column, PATCH_LEN), uint x, uint y, uint slot,
                       uint lane) {
  UNROLL for (uint i = 0u; i < 8u; ++i) {
    PIX v = read_line(ring, x + lane, y + i, slot);
    UNROLL for (uint c = 0u; c < uint(CHANNELS); ++c) {
      column[i * uint(CHANNELS) + c] = PIX_LANE(v, c);
    }
  }
}

// Every lane receives the group's whole list of positions, entry j from lane
// j (base is group_base()).
void gather_list(uint best_pos, uint base, ARRAY_PARAM(uint, group_pos, 8)) {
  UNROLL for (uint j = 0u; j < 8u; ++j) {
    group_pos[j] = shuffle8(best_pos, base + j);
  }
}

// The list's distances alike, entry j from lane j.
void gather_distances(float best_dist, uint base, ARRAY_PARAM(float, list_dist, 8)) {
  UNROLL for (uint j = 0u; j < 8u; ++j) {
    list_dist[j] = shuffle8(best_dist, base + j);
  }
}
)";

// trajectory_grid alone: it needs the trajectory search and GRID_FRAMES.
inline constexpr std::string_view kTrajectoryGridSource = R"(
// Seed s of the grid: group_pos[s], its column of matches from GRID_FRAMES s.
// Seed 0 is the reference (the spatial list puts it first), whose column
// ref_patch already holds: it is not read again.
void trajectory_seed(uint s, ARRAY_PARAM(uint, group_pos, 8),
                     ARRAY_PARAM(float, ref_patch, PATCH_LEN), uint centre_slot, uint lane,
                     float chan_weight, float c_min, ARRAY_PARAM(float, grid_dist, 8),
                     ARRAY_PARAM(uint, grid_pos, 8)) {
  uint base = uint(GRID_FRAMES) * s;
  uint p = group_pos[s];
  uint seed_x = unpack_x(p);
  uint seed_y = unpack_y(p);
  grid_pos[base] = p;
  grid_dist[base] = 0.0f;
  UNROLL for (uint j = 1u; j < uint(GRID_FRAMES); ++j) {
    grid_pos[base + j] = 0u;
    grid_dist[base + j] = DIST_EMPTY;
  }
  float seed_patch[PATCH_LEN];
  if (s == 0u) {
    UNROLL for (uint i = 0u; i < uint(PATCH_LEN); ++i) {
      seed_patch[i] = ref_patch[i];
    }
  } else {
    read_patch_column(seed_patch, seed_x, seed_y, centre_slot, lane);
  }
  trajectory_search(seed_patch, seed_x, seed_y, lane, chan_weight, c_min, grid_dist, grid_pos,
                    base + 1u, uint(GRID_FRAMES) - 1u);
}

// Fills grid_dist / grid_pos with the seeds group_pos[0 .. 8 / GRID_FRAMES -
// 1] and their trajectory columns. The seeds are written out, each with a
// literal index: a loop around the search's own loops stays a loop in some
// compilers (the CPU adapter's), which would then index the member lists at
// run time, a memory access per use instead of a register.
void trajectory_grid(ARRAY_PARAM(uint, group_pos, 8), ARRAY_PARAM(float, ref_patch, PATCH_LEN),
                     uint centre_slot, uint lane, float chan_weight, float c_min,
                     ARRAY_PARAM(float, grid_dist, 8), ARRAY_PARAM(uint, grid_pos, 8)) {
  trajectory_seed(0u, group_pos, ref_patch, centre_slot, lane, chan_weight, c_min, grid_dist,
                  grid_pos);
  trajectory_seed(1u, group_pos, ref_patch, centre_slot, lane, chan_weight, c_min, grid_dist,
                  grid_pos);
#if GRID_FRAMES == 2
  trajectory_seed(2u, group_pos, ref_patch, centre_slot, lane, chan_weight, c_min, grid_dist,
                  grid_pos);
  trajectory_seed(3u, group_pos, ref_patch, centre_slot, lane, chan_weight, c_min, grid_dist,
                  grid_pos);
#endif
}

// Adopts the trajectory grid into group_pos and returns true, or leaves the
// spatial list and returns false. Each member slot of a column holds the
// nearer of two patches: the frame's match, or a spatial list entry past the
// seeds (its spare). A match nearer to its seed than the spare is to the
// reference keeps its place; a match farther off, or none (the frame's
// motion out of the search's reach, or below the confidence gate), gives way
// to the spare. A group thus holds the nearest patches it was offered, as a
// spatial group does: past the reach the frames' vectors are wrong, yet on a
// smooth picture they pass the confidence gate, and their matches, near
// enough to pass as noise but farther than the spatial list's, would cost
// more than leaving those frames out; and a wider window, offering more of
// them, would give less than a narrower one. The grid needs the spatial
// group's eight members and at least one match kept, else the stack group
// stays. Columns are sorted, so the tails are the farthest matches; they
// take the spatial list's best entries first: slot GRID_FRAMES s + j of a
// column of `steps` pairs with entry seeds + (steps - j) seeds + s, a
// constant once unrolled, and the slots and entries pair one to one (both
// number 8 - seeds). Spatial entries are centre-frame positions and matches
// are not, so the members stay distinct. list_dist holds the spatial list's
// distances, entry j from lane j.
bool adopt_grid(uint group_size, ARRAY_PARAM(float, list_dist, 8),
                ARRAY_PARAM(float, grid_dist, 8), ARRAY_PARAM(uint, grid_pos, 8),
                ARRAY_PARAM(uint, group_pos, 8)) {
  uint seeds = 8u / uint(GRID_FRAMES);
  uint steps = uint(GRID_FRAMES) - 1u;
  bool kept = false;
  uint members[8];
  UNROLL for (uint s = 0u; s < seeds; ++s) {
    uint base = uint(GRID_FRAMES) * s;
    members[base] = grid_pos[base];
    UNROLL for (uint j = 1u; j < uint(GRID_FRAMES); ++j) {
      uint spare_at = seeds + (steps - j) * seeds + s;
      float d = grid_dist[base + j];
      bool keep = d < DIST_REAL_LIMIT && d <= list_dist[spare_at];
      kept = kept || keep;
      members[base + j] = keep ? grid_pos[base + j] : group_pos[spare_at];
    }
  }
  bool adopt = group_size == 8u && kept;
  UNROLL for (uint m = 0u; m < 8u; ++m) {
    group_pos[m] = adopt ? members[m] : group_pos[m];
  }
  return adopt;
}
)";

}  // namespace lumivex::core::kernels::collab::fused
