// NL4D parameter validation: each rule in its order with its exact text (the
// table of params_cases.cpp), each bound on both sides, and the frame sizes the
// patch grid accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "lumivex-core/streams/nl4d/host/params_cases.hpp"
#include "model/nl4d_params.hpp"
#include "support/bounds.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

using test::streams::nl4d::host::nl4d_params_cases;
using test::streams::nl4d::host::ParamsCase;
using test::streams::nl4d::host::valid_nl4d_params;

// Serves both as a refused value and as the direction in which nextafter steps.
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Nl4dParams, RulesInOrderWithTheirTexts) {
  for (const ParamsCase& c : nl4d_params_cases()) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that one row's change cannot leak into the next.
    model::Nl4dParams p = valid_nl4d_params();
    c.change(p);
    auto result = p.validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      // The error is read next, so this has to be an ASSERT; a row wrongly accepted therefore ends
      // the test and the rows after it do not run.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
      // A rule's refusal stands on its own and wraps no underlying error.
      EXPECT_EQ(result.error().cause(), nullptr);
    }
  }
}

// Each bound with the last value it accepts and the first it refuses beside
// it.
TEST(Nl4dParams, EveryBoundAcceptsItsEndAndRefusesTheNextValue) {
  // Each setter takes a double so that one table type serves integer and float fields. A double
  // holds every float exactly, subnormals included, so the cast back loses nothing.
  const auto radius = [](model::Nl4dParams& p, double v) { p.temporal_radius = uint32_t(v); };
  const auto refine = [](model::Nl4dParams& p, double v) { p.refine = uint32_t(v); };
  const auto spatial = [](model::Nl4dParams& p, double v) { p.spatial_radius = uint32_t(v); };
  const auto lambda = [](model::Nl4dParams& p, double v) { p.lambda_ht = float(v); };
  const auto c_min = [](model::Nl4dParams& p, double v) { p.c_min = float(v); };
  const auto beta = [](model::Nl4dParams& p, double v) { p.kaiser_beta = float(v); };
  const auto field = [](model::Nl4dParams& p, double v) { p.field_lambda = float(v); };
  const auto flat = [](model::Nl4dParams& p, double v) { p.flat_boost = float(v); };
  const auto chroma = [](model::Nl4dParams& p, double v) { p.chroma_flat_boost = float(v); };
  const auto shadow = [](model::Nl4dParams& p, double v) { p.shadow_soften = float(v); };
  const auto cut = [](model::Nl4dParams& p, double v) { p.flat_texture_cut = float(v); };
  // The step must be taken in float: the double just below 1 would round back to 1 in the setter's
  // cast. Here below(1.0f) is 1 - 2^-24 and above(8.0f) is 8 + 2^-20.
  const auto below = [](float v) { return std::nextafter(v, -kInf); };
  const auto above = [](float v) { return std::nextafter(v, kInf); };
  // For fields whose upper limit is finiteness alone, the largest finite float is the last
  // accepted value and infinity the next.
  constexpr float kMax = std::numeric_limits<float>::max();
  // Its negative is the first value below zero; -0.0f would not do, since it compares equal to 0.
  constexpr float kTiny = std::numeric_limits<float>::denorm_min();
  // A row holds the name, the setter, the accepted value and the refused neighbour. Each field has
  // two rows, one per end; c_min's upper end is open, so 1 itself is the refused value there.
  const test::Bound<model::Nl4dParams> bounds[] = {
      {"temporal_radius", radius, 1, 0},
      {"temporal_radius", radius, 8, 9},
      {"refine", refine, 1, 0},
      {"refine", refine, 4, 5},
      {"spatial_radius", spatial, 1, 0},
      {"spatial_radius", spatial, 16, 17},
      {"lambda_ht", lambda, kTiny, 0.0f},
      {"lambda_ht", lambda, kMax, kInf},
      {"c_min", c_min, 0.0f, -kTiny},
      {"c_min", c_min, below(1.0f), 1.0f},
      {"kaiser_beta", beta, 0.0f, -kTiny},
      {"kaiser_beta", beta, 8.0f, above(8.0f)},
      {"field_lambda", field, 0.0f, -kTiny},
      {"field_lambda", field, kMax, kInf},
      {"flat_boost", flat, 1.0f, below(1.0f)},
      {"flat_boost", flat, 3.0f, above(3.0f)},
      {"chroma_flat_boost", chroma, 1.0f, below(1.0f)},
      {"chroma_flat_boost", chroma, 3.0f, above(3.0f)},
      {"shadow_soften", shadow, 0.1f, below(0.1f)},
      {"shadow_soften", shadow, 1.0f, above(1.0f)},
      {"flat_texture_cut", cut, 0.0f, -kTiny},
      {"flat_texture_cut", cut, 1.0f, above(1.0f)},
  };
  // The function itself is passed, not a record, so the helper can obtain unmodified records.
  test::expect_bounds<model::Nl4dParams>(valid_nl4d_params, bounds);
}

// The upper limit follows from the patch origin: 13 bits reach 8191, and a patch of 8 pixels
// starting there ends at 8191 + 8 = 8199. A side of 8200 would need origin 8192, which takes a
// fourteenth bit.
TEST(Nl4dFrameSize, OnePatchAtLeastAndThirteenBitOriginsAtMost) {
  EXPECT_TRUE(model::check_frame_size(8, 8));
  EXPECT_TRUE(model::check_frame_size(8199, 8199));
  // One short side is enough to refuse the frame, although the other is well above 8.
  auto small = model::check_frame_size(7, 100);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message(),
            "frame dimensions 7x100 must be at least 8x8 for the collaborative filter's patch "
            "grid");
  auto wide = model::check_frame_size(8200, 16);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(),
            "frame dimensions 8200x16 exceed the largest frame of 8199x8199 the collaborative "
            "filter addresses, whose packed patch positions hold 13 bits per axis");
  // The same limit on the height, so a check of the width alone would not pass.
  EXPECT_FALSE(model::check_frame_size(16, 8200));
}

}  // namespace
}  // namespace lumivex::core::streams::nl4d
