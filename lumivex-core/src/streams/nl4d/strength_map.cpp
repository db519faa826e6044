/*
 * Gives each cell of a class map its factor. The first rule that holds fixes one mode for the
 * whole map, so luma and chroma factors do not mix within it. An empty result means no map, which
 * is distinct from a map of ones.
 */
#include "streams/nl4d/strength_map.hpp"

#include <algorithm>

namespace lumivex::core::streams::nl4d {
namespace {

using analysis::noise::QuarterCell;

// The f32 nearest -128/255, and the f32 difference of the f32 values of
// 160/255 and 128/255 (one unit in the last place below the f32 nearest
// 32/255): the ramp runs from level 128/255 to 160/255.
constexpr float kRampStart = -0.50196081f;
constexpr float kRampWidth = 0.12549019f;

float level_and_class_factor(const QuarterCell& cell, const LumaBoost& luma) {
  switch (cell.cell_class) {
    case QuarterCell::kNoData:
      return 1.0f;
    case QuarterCell::kMeasured: {
      // A level of 144/255 gives t = 0.5; with shadow_soften 0.6 the factor is 0.5 * 0.4 + 0.6 =
      // 0.8. The clamp holds darker cells at 0.6 and brighter ones at 1.
      float t = (cell.level + kRampStart) / kRampWidth;
      t = std::max(t, 0.0f);
      t = std::min(t, 1.0f);
      const float span = 1.0f - luma.shadow_soften;
      const float scaled = t * span;
      return scaled + luma.shadow_soften;
    }
    default:
      return luma.flat_boost;
  }
}

}  // namespace

std::optional<StrengthMap> strength_map_upload(const analysis::noise::QuarterMap* classes,
                                               bool curve_valid, const LumaBoost& luma,
                                               std::optional<float> chroma_boost) {
  if (classes == nullptr) return std::nullopt;
  StrengthMap map;
  map.factors.reserve(classes->cells.size());
  if (curve_valid && luma.on) {
    map.mode = MapMode::LevelAndClass;
    for (const QuarterCell& cell : classes->cells) {
      map.factors.push_back(level_and_class_factor(cell, luma));
    }
    return map;
  }
  if (chroma_boost) {
    map.mode = MapMode::ChromaFlat;
    for (const QuarterCell& cell : classes->cells) {
      // Tests the lowest bit, so any odd class value takes the boost.
      map.factors.push_back((cell.cell_class & 1u) != 0 ? *chroma_boost : 1.0f);
    }
    return map;
  }
  return std::nullopt;
}

}  // namespace lumivex::core::streams::nl4d
