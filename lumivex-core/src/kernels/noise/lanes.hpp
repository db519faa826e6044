// Dialect source shared by the noise kernels: LANE(v, k), lane k of a pixel
// vector PIX (the value itself for one lane), so a body indexes lanes the
// same way at every vector width. Needs LANES (int constant) and comes after
// the pixel source. The forms that work in groups of eight lanes also take
// shuffle_pix(v, lane), a pixel vector of another lane of the group, lane by
// lane (a shuffle moves scalars only); it needs the eight-lane subgroups.
//
// Owns: kNoiseLaneSource, kNoisePixelShuffleSource. Depends on: nothing.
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

inline constexpr std::string_view kNoisePixelShuffleSource = R"(
PIX shuffle_pix(PIX v, uint lane) {
#if LANES == 1
  return shuffle8(v, lane);
#elif LANES == 2
  return vec2(shuffle8(v.x, lane), shuffle8(v.y, lane));
#else
  return vec4(shuffle8(v.x, lane), shuffle8(v.y, lane), shuffle8(v.z, lane), shuffle8(v.w, lane));
#endif
}
)";

}  // namespace lumivex::core::kernels::noise
