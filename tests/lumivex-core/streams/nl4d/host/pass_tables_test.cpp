// The per-pass values of a collaborative pass from the services' noise
// model: which noise each lane gets, when the pass follows the noise curve
// and builds a strength map, the weight scale and the pooled ratio, and the
// broken invariants of a model that does not fit the stream.
#include "streams/nl4d/pass_tables.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lumivex::core::streams::nl4d {
namespace {

using analysis::noise::NoiseModel;
using analysis::noise::QuarterCell;
using settings::StreamKind;

// Leaving sigma_override empty lets the model's estimates decide the noise; a value replaces them.
model::ServiceParams services(StreamKind kind, std::optional<float> sigma_override = std::nullopt) {
  model::ServiceParams p;
  p.stream_kind = kind;
  p.noise = model::ServiceNoise{.sigma_override = sigma_override};
  return p;
}

// Derives the flags through noise_map_flags, so these tests use combinations the stream can really
// produce. The chroma boost must differ from 1, or a chroma stream would get no map; a texture cut
// of 1 means no cut.
streams::nl4d::NoiseMapFlags map_flags(StreamKind kind) {
  model::Nl4dParams p{};
  p.services.stream_kind = kind;
  p.noise_map = true;
  p.flat_boost = 2.0f;
  p.shadow_soften = 0.5f;
  p.chroma_flat_boost = 1.5f;
  p.flat_texture_cut = 1.0f;
  return streams::nl4d::noise_map_flags(p);
}

// Every call gets this same profile, so differences between the results come from the other
// arguments.
const std::array<float, 8> kProfile{1, 1, 1, 1, 1, 1, 1, 1};
// Repeats the luma factors of map_flags, because the flags carry the chroma boost as a number but
// not these two.
const streams::nl4d::LumaBoost kLuma{.on = true, .flat_boost = 2.0f, .shadow_soften = 0.5f};

// A model with a curve and classes covering a 16 x 16 frame (2 x 2 cells).
NoiseModel measured(std::vector<float> temporal, std::vector<float> floor) {
  NoiseModel m;
  // An empty vector leaves its estimator without an estimate, which is how a test chooses the
  // source pass_tables has to fall back on.
  if (!temporal.empty()) m.temporal_estimator.update(temporal, true);
  if (!floor.empty()) m.plain_floor_estimator.update(floor, true);
  analysis::noise::NoiseCurve curve;
  // Bins rise from 0.5 to 1.4375 in sixteenths, which floats hold exactly, so a misplaced bin
  // shows and exact comparison works.
  for (size_t i = 0; i < 16; ++i) curve.bins[i] = 0.5f + 0.0625f * static_cast<float>(i);
  m.last_noise_curve = curve;
  // One cell for each outcome of the strength map: flat, measured at a high level, without data,
  // and measured at a low level.
  m.last_quarter_classes = analysis::noise::QuarterMap{{{QuarterCell::kFlat, 0.3f},
                                                        {QuarterCell::kMeasured, 0.9f},
                                                        {QuarterCell::kNoData, 0.0f},
                                                        {QuarterCell::kMeasured, 0.1f}},
                                                       2,
                                                       2};
  return m;
}

TEST(Nl4dPassTables, WithoutAnyNoiseEstimate) {
  const auto g = streams::nl4d::Nl4dGeometry::make(16, 16, StreamKind::Luma, 1);
  auto t = streams::nl4d::pass_tables(services(StreamKind::Luma), NoiseModel{}, g,
                                      streams::nl4d::NoiseMapFlags{}, {}, kProfile);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->sigma, std::vector<float>{0.0f});
  // With no noise the square would be 0; the scale stops at a small positive floor instead.
  EXPECT_EQ(t->weight_scale, 1e-12f);
  EXPECT_FALSE(t->curve_valid);
  EXPECT_EQ(t->noise_curve, (std::array<float, 16>{}));
  EXPECT_FALSE(t->map);
  // Compared exactly, so even a reordering of the float arithmetic behind it can fail here.
  EXPECT_EQ(t->pool_ratio, 0.58201063f);
}

// The sources are tried in order: override, temporal estimate, noise floor. A fused stream has
// three channels stored in four lanes, so its fourth sigma is the padding lane's 0.
TEST(Nl4dPassTables, TheNoiseOfEachLane) {
  const auto luma = streams::nl4d::Nl4dGeometry::make(16, 16, StreamKind::Luma, 1);
  const auto fused = streams::nl4d::Nl4dGeometry::make(16, 16, StreamKind::Fused, 1);
  const streams::nl4d::NoiseMapFlags none{};
  // The override wins over every estimate.
  auto over =
      streams::nl4d::pass_tables(services(StreamKind::Fused, 0.05f),
                                 measured({0.02f, 0.03f, 0.04f}, {}), fused, none, {}, kProfile);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->sigma, (std::vector<float>{0.05f, 0.05f, 0.05f, 0.0f}));
  // The scale is the squared sigma, written as a float product so that it rounds as the result
  // does.
  EXPECT_EQ(over->weight_scale, 0.05f * 0.05f);
  // The temporal estimate comes before the noise floor.
  auto temporal = streams::nl4d::pass_tables(services(StreamKind::Fused),
                                             measured({0.02f, 0.03f, 0.04f}, {0.1f, 0.1f, 0.1f}),
                                             fused, none, {}, kProfile);
  ASSERT_TRUE(temporal);
  EXPECT_EQ(temporal->sigma, (std::vector<float>{0.02f, 0.03f, 0.04f, 0.0f}));
  // With no temporal estimate the floor's single level fills the single luma lane.
  auto floor = streams::nl4d::pass_tables(services(StreamKind::Luma), measured({}, {0.01f}), luma,
                                          none, {}, kProfile);
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->sigma, std::vector<float>{0.01f});
  // An estimate with fewer levels than the stream's channels.
  auto short_estimate = streams::nl4d::pass_tables(
      services(StreamKind::Fused), measured({0.02f}, {}), fused, none, {}, kProfile);
  // One level cannot fill three channels; the call refuses it instead of padding or repeating the
  // level.
  ASSERT_FALSE(short_estimate);
  EXPECT_EQ(short_estimate.error().message(),
            "internal error: a noise estimate holds one level per channel of its stream");
  // The mismatch is an internal inconsistency, not a bad argument, so it is marked as
  // unrecoverable.
  EXPECT_TRUE(short_estimate.error().is_unrecoverable());
}

TEST(Nl4dPassTables, CurveAndStrengthMapByStreamKind) {
  const auto luma_g = streams::nl4d::Nl4dGeometry::make(16, 16, StreamKind::Luma, 1);
  auto luma = streams::nl4d::pass_tables(services(StreamKind::Luma), measured({0.02f}, {}), luma_g,
                                         map_flags(StreamKind::Luma), kLuma, kProfile);
  ASSERT_TRUE(luma);
  EXPECT_TRUE(luma->curve_valid);
  // The last bin, 0.5 + 0.9375 = 1.4375, shows that the curve was copied through to its end.
  EXPECT_EQ(luma->noise_curve[15], 0.5f + 0.0625f * 15);
  ASSERT_TRUE(luma->map);
  EXPECT_EQ(luma->map->mode, streams::nl4d::MapMode::LevelAndClass);
  // Cell by cell: the flat cell takes flat_boost 2; the measured cell at 0.9 and the one without
  // data stay at 1; the measured cell at 0.1 counts as shadow and takes shadow_soften 0.5.
  EXPECT_EQ(luma->map->factors, (std::vector<float>{2.0f, 1.0f, 1.0f, 0.5f}));

  // A chroma stream never follows the curve; its map is the flat-class one.
  const auto chroma_g = streams::nl4d::Nl4dGeometry::make(16, 16, StreamKind::Chroma, 1);
  // Two levels, one for each chroma channel; a single one would be refused as too short.
  auto chroma =
      streams::nl4d::pass_tables(services(StreamKind::Chroma), measured({0.02f, 0.02f}, {}),
                                 chroma_g, map_flags(StreamKind::Chroma), {}, kProfile);
  ASSERT_TRUE(chroma);
  // The model does hold a curve here, so it is the stream kind that keeps it out and leaves the
  // table zeroed.
  EXPECT_FALSE(chroma->curve_valid);
  EXPECT_EQ(chroma->noise_curve, (std::array<float, 16>{}));
  ASSERT_TRUE(chroma->map);
  EXPECT_EQ(chroma->map->mode, streams::nl4d::MapMode::ChromaFlat);
  // Level plays no part in this mode: the dark cell that got 0.5 for luma stays at 1, and the flat
  // cell alone takes the chroma boost of 1.5.
  EXPECT_EQ(chroma->map->factors, (std::vector<float>{1.5f, 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(chroma->pool_ratio, 0.74829936f);

  // Classes of another frame size break the stream's invariant.
  const auto wide = streams::nl4d::Nl4dGeometry::make(40, 16, StreamKind::Luma, 1);
  // A width of 40 needs 6 map columns by 2 rows, 12 cells, while the model holds classes for 4.
  auto mismatch = streams::nl4d::pass_tables(services(StreamKind::Luma), measured({0.02f}, {}),
                                             wide, map_flags(StreamKind::Luma), kLuma, kProfile);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(),
            "internal error: quarter classes must cover the strength map");
}

}  // namespace
}  // namespace lumivex::core::streams::nl4d
