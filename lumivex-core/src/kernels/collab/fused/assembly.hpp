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
// Needs: kSpatialSearchSource before it (and its needs); kTrajectoryGridSource
// also kCoveringSource and kTrajectorySearchSource, and the int constant
// GRID_FRAMES (2 or 4). Depends on: nothing else. Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::collab::kernels::fused {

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
)";

// trajectory_grid alone: it needs the trajectory search and GRID_FRAMES.
inline constexpr std::string_view kTrajectoryGridSource = R"(
// Seed s of the grid: group_pos[s], its column of matches from GRID_FRAMES s.
void trajectory_seed(uint s, ARRAY_PARAM(uint, group_pos, 8), uint centre_slot, uint lane,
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
  read_patch_column(seed_patch, seed_x, seed_y, centre_slot, lane);
  trajectory_search(seed_patch, seed_x, seed_y, lane, chan_weight, c_min, grid_dist, grid_pos,
                    base + 1u, uint(GRID_FRAMES) - 1u);
}

// Fills grid_dist / grid_pos with the seeds group_pos[0 .. 8 / GRID_FRAMES -
// 1] and their trajectory columns. The seeds are written out, each with a
// literal index: a loop around the search's own loops stays a loop in some
// compilers (the CPU adapter's), which would then index the member lists at
// run time, a memory access per use instead of a register.
void trajectory_grid(ARRAY_PARAM(uint, group_pos, 8), uint centre_slot, uint lane,
                     float chan_weight, float c_min, ARRAY_PARAM(float, grid_dist, 8),
                     ARRAY_PARAM(uint, grid_pos, 8)) {
  trajectory_seed(0u, group_pos, centre_slot, lane, chan_weight, c_min, grid_dist, grid_pos);
  trajectory_seed(1u, group_pos, centre_slot, lane, chan_weight, c_min, grid_dist, grid_pos);
#if GRID_FRAMES == 2
  trajectory_seed(2u, group_pos, centre_slot, lane, chan_weight, c_min, grid_dist, grid_pos);
  trajectory_seed(3u, group_pos, centre_slot, lane, chan_weight, c_min, grid_dist, grid_pos);
#endif
}

// Adopts the trajectory grid into group_pos and returns true, or leaves the
// spatial list and returns false. The grid needs the spatial group's eight
// members and at least one match in some neighbour frame. A member slot whose
// frame gave no match (its motion out of the search's reach, or below the
// confidence gate) takes a spatial list entry past the seeds instead: the far
// frames of a wide window, out of reach on a fast pan, then cost a spatial
// member each rather than every temporal member of the group, so a wider
// window never gives less than a narrower one. Columns are sorted, so the
// empty slots are their tails; the tails take the spatial list's best entries
// first: slot GRID_FRAMES s + j of a column of `steps` takes entry seeds +
// (steps - j) seeds + s, a constant once unrolled, and the slots and entries
// pair one to one (both number 8 - seeds). Spatial entries are centre-frame
// positions and matches are not, so the members stay distinct.
bool adopt_grid(uint group_size, ARRAY_PARAM(float, grid_dist, 8),
                ARRAY_PARAM(uint, grid_pos, 8), ARRAY_PARAM(uint, group_pos, 8)) {
  uint seeds = 8u / uint(GRID_FRAMES);
  uint steps = uint(GRID_FRAMES) - 1u;
  bool found = false;
  UNROLL for (uint s = 0u; s < seeds; ++s) {
    found = found || grid_dist[uint(GRID_FRAMES) * s + 1u] < DIST_REAL_LIMIT;
  }
  bool adopt = group_size == 8u && found;
  uint members[8];
  UNROLL for (uint s = 0u; s < seeds; ++s) {
    uint base = uint(GRID_FRAMES) * s;
    members[base] = grid_pos[base];
    UNROLL for (uint j = 1u; j < uint(GRID_FRAMES); ++j) {
      uint spare = group_pos[seeds + (steps - j) * seeds + s];
      members[base + j] = grid_dist[base + j] < DIST_REAL_LIMIT ? grid_pos[base + j] : spare;
    }
  }
  UNROLL for (uint m = 0u; m < 8u; ++m) {
    group_pos[m] = adopt ? members[m] : group_pos[m];
  }
  return adopt;
}
)";

}  // namespace lumivex::core::collab::kernels::fused
