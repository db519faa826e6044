// The eight-lane group primitives of the collaborative filter, as a dialect
// include: group_base, plane_ssd_reduce8, shift_insert8 and
// shift_insert8_gated, and transpose8 in an include of its own.
//
// An 8-lane group is eight units 8g .. 8g + 7 by local_unit(), which are the
// eight lanes of one aligned group of a subgroup (the kernel sets
// uses_subgroups, so the runtime refuses devices that cannot promise it).
// Every lane of a group reaches a shuffling function together, with the same
// group-level arguments. transpose8 holds two workgroup barriers, so every
// unit of the workgroup reaches each call, outside any unit-dependent branch.
//
// Needs (kTransposeSource only): a shared float array `transpose_scratch` of
// kTransposeScratchFloats (group g uses entries 65g .. 65g + 63; the 65th
// entry of each region is never touched). Depends on: nothing else. Thread
// safety: constants.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumivex::core::collab::kernels {

inline constexpr uint32_t kTransposeScratchFloats = 8 * 65;

inline constexpr std::string_view kPlaneOpsSource = R"(
// Subgroup lane of lane 0 of this unit's group: shuffle8(x, group_base() + j)
// reads lane j of the group.
uint group_base() {
  uint p = subgroup_lane();
  return p - (p % 8u);
}

// The sum of x over the group's eight lanes, bit-identical in all of them:
// each step adds the same two values in both partner lanes.
float plane_ssd_reduce8(float x) {
  float s = x;
  s = s + shuffle8_xor(s, 1u);
  s = s + shuffle8_xor(s, 2u);
  s = s + shuffle8_xor(s, 4u);
  return s;
}

// Inserts the candidate into the group's list of the eight best (lane j holds
// entry j, distances ascending): it goes behind every entry whose distance is
// not above its own, and entry 7 drops out. A NaN candidate changes nothing.
void shift_insert8(INOUT(float) list_dist, INOUT(uint) list_pos, float cand_dist, uint cand_pos,
                   uint lane) {
  float up_dist = shuffle8_up(list_dist, 1u);
  uint up_pos = shuffle8_up(list_pos, 1u);
  if (cand_dist < list_dist) {
    if (lane == 0u || cand_dist >= up_dist) {
      list_dist = cand_dist;
      list_pos = cand_pos;
    } else {
      list_dist = up_dist;
      list_pos = up_pos;
    }
  }
}

// shift_insert8 for a candidate that beats the list's worst entry, read from
// lane 7 of the group (base is group_base()); the same list on any list that
// keeps its order. The gate is the same in the group's eight lanes.
void shift_insert8_gated(INOUT(float) list_dist, INOUT(uint) list_pos, float cand_dist,
                         uint cand_pos, uint lane, uint base) {
  float worst = shuffle8(list_dist, base + 7u);
  if (cand_dist < worst) {
    shift_insert8(list_dist, list_pos, cand_dist, cand_pos, lane);
  }
}
)";

// transpose8 alone: it needs the shared `transpose_scratch`.
inline constexpr std::string_view kTransposeSource = R"(
// Transposes the group's 8x8 block (lane r holds row r in regs) through the
// group's region of transpose_scratch: afterwards element i of lane L holds
// what element L of lane i held.
void transpose8(ARRAY_PARAM(float, regs, 8), uint lane, uint group) {
  uint base = group * 65u;
  for (uint i = 0u; i < 8u; ++i) {
    transpose_scratch[(base + 8u * i) + lane] = regs[i];
  }
  barrier();
  for (uint i = 0u; i < 8u; ++i) {
    regs[i] = transpose_scratch[(base + 8u * lane) + i];
  }
  barrier();
}
)";

}  // namespace lumivex::core::collab::kernels
