// Dialect source shared by the noise kernels: LANE(v, k), lane k of a pixel
// vector PIX (the value itself for one lane), so a body indexes lanes the
// same way at every vector width. Needs LANES (int constant) and comes after
// the pixel source. The forms that work in groups of eight lanes also take
// kNoiseGroupSource (it needs the eight-lane subgroups and GROUP_BLOCKS):
// group_block_x(), the block column a group takes; shuffle_pix(v, lane), a
// pixel vector of another lane of the group, lane by lane (a shuffle moves
// scalars only); and STORE_GROUP_WORDS, the words of a record the whole group
// holds written eight at a time, one a lane.
//
// Owns: kNoiseLaneSource, kNoiseGroupSource. Depends on: nothing.
// Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::noise {

inline constexpr std::string_view kNoiseLaneSource = R"(
#if LANES == 1
#define LANE(v, k) (v)
#else
#define LANE(v, k) (v)[k]
#endif
)";

inline constexpr std::string_view kNoiseGroupSource = R"(
// The block column of this lane's group: GROUP_BLOCKS groups of eight lanes
// take GROUP_BLOCKS neighbouring blocks of a row.
uint group_block_x() { return gl_WorkGroupID.x * GROUP_BLOCKS + local_unit() / 8u; }

PIX shuffle_pix(PIX v, uint lane) {
#if LANES == 1
  return shuffle8(v, lane);
#elif LANES == 2
  return vec2(shuffle8(v.x, lane), shuffle8(v.y, lane));
#else
  return vec4(shuffle8(v.x, lane), shuffle8(v.y, lane), shuffle8(v.z, lane), shuffle8(v.w, lane));
#endif
}

// Words 0 .. count - 1 of `words`, which every lane of the group holds, into
// buffer[at ..]: lane l writes those whose index is l modulo 8.
#define STORE_GROUP_WORDS(buffer, at, words, count)                \
  {                                                                \
    UNROLL for (uint lmx_i = 0u; lmx_i < ((count) + 7u) / 8u; ++lmx_i) { \
      float lmx_v = words[8u * lmx_i];                             \
      UNROLL for (uint lmx_j = 1u; lmx_j < 8u; ++lmx_j) {          \
        if (8u * lmx_i + lmx_j < (count) && lane8() == lmx_j) {    \
          lmx_v = words[8u * lmx_i + lmx_j];                       \
        }                                                          \
      }                                                            \
      if (8u * lmx_i + lane8() < (count)) {                        \
        buffer[(at) + 8u * lmx_i + lane8()] = lmx_v;               \
      }                                                            \
    }                                                              \
  }
)";

}  // namespace lumivex::core::kernels::noise
