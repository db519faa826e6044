// The strength map of a pass: which map a stream builds from its cell
// classes, and the factors at the worked levels.
#include "streams/nl4d/strength_map.hpp"

#include <gtest/gtest.h>

namespace lumivex::core::streams::nl4d {
namespace {

using analysis::noise::QuarterCell;
using analysis::noise::QuarterMap;

QuarterMap classes(std::vector<QuarterCell> cells) {
  QuarterMap m;
  m.cols = cells.size();
  m.rows = 1;
  m.cells = std::move(cells);
  return m;
}

const QuarterMap kCells = classes({{QuarterCell::kNoData, 0.0f},
                                   {QuarterCell::kFlat, 0.3f},
                                   {QuarterCell::kMeasured, 0.2f},
                                   {QuarterCell::kMeasured, 144.0f / 255.0f},
                                   {QuarterCell::kMeasured, 0.9f},
                                   {QuarterCell::kMeasured, 128.0f / 255.0f},
                                   {QuarterCell::kMeasured, 160.0f / 255.0f}});

TEST(Nl4dStrengthMap, LevelAndClassFactors) {
  const auto map = streams::nl4d::strength_map_upload(
      &kCells, true, {.on = true, .flat_boost = 2.0f, .shadow_soften = 0.5f}, std::nullopt);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->mode, streams::nl4d::MapMode::LevelAndClass);
  ASSERT_EQ(map->factors.size(), 7u);
  EXPECT_EQ(map->factors[0], 1.0f);         // no pixels
  EXPECT_EQ(map->factors[1], 2.0f);         // flat
  EXPECT_EQ(map->factors[2], 0.5f);         // dark: the shadow factor
  EXPECT_FLOAT_EQ(map->factors[3], 0.75f);  // half way up the ramp
  EXPECT_EQ(map->factors[4], 1.0f);         // bright
  EXPECT_EQ(map->factors[5], 0.5f);         // the ramp's start
  EXPECT_FLOAT_EQ(map->factors[6], 1.0f);   // its end
}

TEST(Nl4dStrengthMap, WhichMapAStreamBuilds) {
  // Neutral luma factors, no valid curve, or no classes: no map, whatever
  // the chroma boost of a luma stream (it has none).
  EXPECT_FALSE(streams::nl4d::strength_map_upload(
      &kCells, true, {.on = false, .flat_boost = 1.0f, .shadow_soften = 1.0f}, std::nullopt));
  EXPECT_FALSE(streams::nl4d::strength_map_upload(
      &kCells, false, {.on = true, .flat_boost = 2.0f, .shadow_soften = 0.5f}, std::nullopt));
  EXPECT_FALSE(streams::nl4d::strength_map_upload(
      nullptr, true, {.on = true, .flat_boost = 2.0f, .shadow_soften = 0.5f}, std::nullopt));
  EXPECT_FALSE(streams::nl4d::strength_map_upload(nullptr, false, {}, 1.5f));
  // A chroma stream: flat cells get its boost, the others 1.
  const auto chroma = streams::nl4d::strength_map_upload(&kCells, false, {}, 1.5f);
  ASSERT_TRUE(chroma);
  EXPECT_EQ(chroma->mode, streams::nl4d::MapMode::ChromaFlat);
  EXPECT_EQ(chroma->factors, (std::vector<float>{1.0f, 1.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}));
}

}  // namespace
}  // namespace lumivex::core::streams::nl4d
