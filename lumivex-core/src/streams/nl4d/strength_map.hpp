// The strength map of a collaborative pass: one factor per 8 x 8 cell that
// lets the filter work harder on flat cells whose noise is well understood
// and softer on dark ones, built on the host from the cell classes of the
// services' latest noise reading.
//
// Owns: StrengthMap, LumaBoost and strength_map_upload (a pure host
// function; the pass uploads its result). Depends on: the noise analysis's
// cell classes. Thread safety: values and a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/noise/strength_map.hpp"
#include "kernels/collab/fused/collab_fused.hpp"

namespace lumivex::core::streams::nl4d {

// How the map's factor enters the collaborative kernel's thresholds.
using kernels::collab::fused::MapMode;

struct StrengthMap {
  std::vector<float> factors;  // one per cell, in the classes' order
  MapMode mode = MapMode::Uniform;
};

// The luma and fused streams' level-and-class map settings.
struct LumaBoost {
  bool on = false;             // the stream builds the map
  float flat_boost = 1.0f;     // factor of flat cells
  float shadow_soften = 1.0f;  // factor of cells at or below level 128/255
};

// The first rule that applies: no classes, no map; a valid noise curve with
// the luma boost on, the level-and-class map; a chroma boost, the chroma
// flat-class map; otherwise no map (the pass binds the uniform one).
std::optional<StrengthMap> strength_map_upload(const analysis::noise::QuarterMap* classes,
                                               bool curve_valid, const LumaBoost& luma,
                                               std::optional<float> chroma_boost);

}  // namespace lumivex::core::streams::nl4d
