// The eight-lane group primitives of the collaborative filter, as a dialect
// include: group_base, plane_ssd_reduce8, transpose8, shift_insert8 and
// shift_insert8_gated.
//
// An 8-lane group is eight units 8g .. 8g + 7 by local_unit(), which are the
// eight lanes of one aligned group of a subgroup (the kernel sets
// uses_subgroups, so the runtime refuses devices that cannot promise it).
// Every lane of a group reaches a shuffling function together, with the same
// group-level arguments. None uses shared memory or a barrier.
//
// Depends on: nothing. Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::collab {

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

// One butterfly stage of transpose8: the lanes whose index differs in bit m
// swap the off-diagonal blocks of side m of their pair of rows.
void transpose8_stage(ARRAY_PARAM(float, regs, 8), uint lane, uint m) {
  bool upper = (lane & m) != 0u;
  UNROLL for (uint i = 0u; i < 8u; ++i) {
    if ((i & m) == 0u) {
      float a = regs[i];
      float b = regs[i | m];
      float received = shuffle8_xor(upper ? a : b, m);
      regs[i] = upper ? received : a;
      regs[i | m] = upper ? b : received;
    }
  }
}

// Transposes the group's 8x8 block (lane r holds row r in regs): afterwards
// element i of lane L holds what element L of lane i held. Three butterfly
// stages by shuffles alone: no shared memory and no barrier (a barrier would
// make every live register of the kernel part of each invocation's saved
// state on a CPU device), and every index into regs is a constant.
void transpose8(ARRAY_PARAM(float, regs, 8), uint lane) {
  transpose8_stage(regs, lane, 4u);
  transpose8_stage(regs, lane, 2u);
  transpose8_stage(regs, lane, 1u);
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

}  // namespace lumivex::core::kernels::collab
