// The noise curve a collaborative pass reads: the noise level relative to
// the frame's median over kNoiseCurveBins bins of brightness, bin i for levels
// [i / bins, (i + 1) / bins) and its value standing at the bin's centre. The
// noise analysis builds it, the NL4D stream uploads it and collab_fused
// interpolates it at each reference patch's mean brightness.
//
// Owns: the curve's size and the place of its values. Depends on: nothing.
// Thread safety: constants.
#pragma once

#include <cstdint>

namespace lumivex::core::kernels::collab {

inline constexpr uint32_t kNoiseCurveBins = 16;
// Where within its bin a value stands, in bins: the interpolation between
// bins i and i + 1 runs from brightness (i + 0.5) / bins to (i + 1.5) / bins.
inline constexpr float kNoiseCurveBinCentre = 0.5f;

}  // namespace lumivex::core::kernels::collab
