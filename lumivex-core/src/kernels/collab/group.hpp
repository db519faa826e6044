// Packed patch positions and window clamping of the collaborative filter, as
// a dialect include: pack_pos_t, unpack_t, unpack_x, unpack_y and
// clamp_top_left, and their limits on the host.
//
// A packed position is one u32, (t << 26) | (y << 13) | x: x and y the
// top-left corner of an 8x8 patch (13 bits each) and t the frame of the patch
// along its group's trajectory (6 bits; 0 is the pass's centre frame). The
// fields are combined without masking, so writers keep x and y at most 8191
// and t at most 63; a frame wider or taller than kMaxPackedFrameSide has
// corners that do not fit and is refused before any kernel sees it.
//
// Owns: the dialect text of these functions and their host limits. Depends
// on: nothing (needs no compile-time value). Thread safety: constants.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumivex::core::kernels::collab {

inline constexpr uint32_t kMaxPackedCoordinate = 8191;
// The largest frame side whose patch corners (side - 8 at most) still fit.
inline constexpr uint32_t kMaxPackedFrameSide = kMaxPackedCoordinate + 8;

inline constexpr std::string_view kGroupSource = R"(
uint pack_pos_t(uint x, uint y, uint t) {
  uint a = t << 26u;
  uint b = y << 13u;
  uint c = a | b;
  return c | x;
}

uint unpack_t(uint p) { return p >> 26u; }
uint unpack_x(uint p) { return p & 8191u; }
uint unpack_y(uint p) { return (p >> 13u) & 8191u; }

// v clamped into [0, limit], compared as signed values; limit is the largest
// top-left corner along one axis (the frame side minus 8).
uint clamp_top_left(int v, uint limit) {
  int r = v;
  if (r < 0) {
    r = 0;
  } else {
    if (r > int(limit)) {
      r = int(limit);
    }
  }
  return uint(r);
}
)";

}  // namespace lumivex::core::kernels::collab
