// Dialect source shared by the noise kernels: LANE(v, k), lane k of a pixel
// vector PIX (the value itself for one lane), so a body indexes lanes the
// same way at every vector width. Needs LANES (int constant) and comes after
// the pixel source.
//
// Owns: kNoiseLaneSource. Depends on: nothing. Thread safety: a constant.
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

}  // namespace lumivex::core::kernels::noise
