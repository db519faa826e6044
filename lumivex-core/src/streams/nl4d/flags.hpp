// What an NL4D stream asks of its services' noise analysis and what its
// passes may use of it: the quadrant fields of the temporal statistics (which
// the noise curve and the cell classes are made from), the texture cut of the
// flat cells, and the strength maps and noise curve the passes build.
//
// Owns: NoiseMapFlags and noise_map_flags. Depends on: model/nl4d_params.hpp.
// Thread safety: values and a pure function.
#pragma once

#include <optional>

#include "model/nl4d_params.hpp"

namespace lumivex::core::streams::nl4d {

struct NoiseMapFlags {
  // The services' temporal statistics carry the 8 x 8 quadrant groups.
  bool luma_fields = false;
  // The flat-cell texture cut of the classification, when one applies.
  std::optional<float> texture_cut;
  // A chroma stream's factor for flat cells (chroma flat-class map).
  std::optional<float> chroma_boost;
  // A luma or fused stream builds the level-and-class map.
  bool luma_boost = false;
  // Passes follow the measured noise curve.
  bool use_noise_curve = false;
  friend bool operator==(const NoiseMapFlags&, const NoiseMapFlags&) = default;
};

// Everything off without noise_map. A chroma stream uses no curve and builds
// its map only with a chroma_flat_boost other than 1; a luma or fused stream
// always uses the curve and builds its map unless both its factors are 1.
NoiseMapFlags noise_map_flags(const model::Nl4dParams& p);

}  // namespace lumivex::core::streams::nl4d
