// NL4D parameter validation: each rule in its order with its exact text, each
// bound on both sides, and the frame sizes the patch grid accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "model/nl4d_params.hpp"
#include "streams/nl4d/options.hpp"
#include "support/bounds.hpp"
#include "support/nl4d_defaults.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

// A record that passes every rule: the front end's defaults for a luma stream
// of radius 2, assembled as the facade assembles them.
model::Nl4dParams valid() {
  const Nl4dOptions defaults = test::base_nl4d_options();
  DenoiserOptions options;
  options.mode = DenoisingMode::temporal(2);
  options.algorithm = defaults;
  options.stream_kind = StreamKind::Luma;
  auto p = streams::nl4d::assemble_nl4d_params(options.to_nlm_params(), defaults);
  EXPECT_TRUE(p) << p.error().message();
  return p ? *p : model::Nl4dParams{};
}

void set_blocks(model::Nl4dParams& p, uint32_t blksize, uint32_t overlap) {
  p.services.motion_compensation.mvtools.blksize = blksize;
  p.services.motion_compensation.mvtools.overlap = overlap;
}

struct Case {
  const char* name;
  std::function<void(model::Nl4dParams&)> change;
  const char* error;  // nullptr: passes
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Nl4dParams, RulesInOrderWithTheirTexts) {
  const Case cases[] = {
      {"defaults", [](model::Nl4dParams&) {}, nullptr},
      // Only the first broken rule is reported.
      {"no hq, everything else broken too",
       [](model::Nl4dParams& p) {
         p.services.noise.reset();
         p.services.motion_compensation = settings::MotionCompensationMode::none();
         p.temporal_radius = 0;
         p.refine = 9;
         p.lambda_ht = -1.0f;
         p.flat_boost = 0.0f;
       },
       "nlm.hq must be Some, the front end's noise estimate and confidence weighting are what "
       "submit_machinery builds the ring view from"},
      {"no motion compensation",
       [](model::Nl4dParams& p) {
         p.services.motion_compensation = settings::MotionCompensationMode::none();
       },
       "nlm.motion_compensation must be active, the temporal grouping kernel reads the motion "
       "field submit_machinery builds from it"},
      {"no temporal confidence",
       [](model::Nl4dParams& p) { p.services.noise->temporal_confidence = false; },
       "nlm.hq.temporal_confidence must be true, submit_machinery returns an error unless both "
       "motion compensation and the confidence buffer are active"},
      {"blksize 16 overlap 12: step 4, four blocks",
       [](model::Nl4dParams& p) { set_blocks(p, 16, 12); }, nullptr},
      {"blksize 16 overlap 13: step 3, six blocks",
       [](model::Nl4dParams& p) { set_blocks(p, 16, 13); },
       "nlm.motion_compensation blksize=16 at overlap=13 gives a step of 3, so 6 blocks cover a "
       "patch on each axis, past the 4 the temporal grouping kernel unrolls its search over. "
       "Raise the step by lowering the overlap."},
      // The NL-means rules report this geometry.
      {"overlap equal to blksize skips the block rule",
       [](model::Nl4dParams& p) { set_blocks(p, 8, 8); }, nullptr},
      {"temporal_radius 0", [](model::Nl4dParams& p) { p.temporal_radius = 0; },
       "temporal_radius=0 must be in 1..=8"},
      {"temporal_radius 9", [](model::Nl4dParams& p) { p.temporal_radius = 9; },
       "temporal_radius=9 must be in 1..=8"},
      {"temporal_radius 8", [](model::Nl4dParams& p) { p.temporal_radius = 8; }, nullptr},
      {"refine 0", [](model::Nl4dParams& p) { p.refine = 0; }, "refine=0 must be in 1..=4"},
      {"refine 5", [](model::Nl4dParams& p) { p.refine = 5; }, "refine=5 must be in 1..=4"},
      {"spatial_radius 0", [](model::Nl4dParams& p) { p.spatial_radius = 0; },
       "spatial_radius=0 must be in 1..=16"},
      {"spatial_radius 17", [](model::Nl4dParams& p) { p.spatial_radius = 17; },
       "spatial_radius=17 must be in 1..=16"},
      {"lambda_ht smallest subnormal",
       [](model::Nl4dParams& p) { p.lambda_ht = std::numeric_limits<float>::denorm_min(); },
       nullptr},
      {"lambda_ht 0", [](model::Nl4dParams& p) { p.lambda_ht = 0.0f; },
       "lambda_ht must be finite and greater than 0, got 0"},
      {"lambda_ht inf", [](model::Nl4dParams& p) { p.lambda_ht = kInf; },
       "lambda_ht must be finite and greater than 0, got inf"},
      {"c_min 0", [](model::Nl4dParams& p) { p.c_min = 0.0f; }, nullptr},
      {"c_min -0", [](model::Nl4dParams& p) { p.c_min = -0.0f; }, nullptr},
      {"c_min 1", [](model::Nl4dParams& p) { p.c_min = 1.0f; },
       "c_min must be finite and in [0, 1), got 1"},
      {"c_min NaN", [](model::Nl4dParams& p) { p.c_min = kNaN; },
       "c_min must be finite and in [0, 1), got NaN"},
      {"kaiser_beta 8", [](model::Nl4dParams& p) { p.kaiser_beta = 8.0f; }, nullptr},
      {"kaiser_beta 8.5", [](model::Nl4dParams& p) { p.kaiser_beta = 8.5f; },
       "kaiser_beta must be finite and in 0..=8, got 8.5"},
      {"field_lambda 0", [](model::Nl4dParams& p) { p.field_lambda = 0.0f; }, nullptr},
      {"field_lambda -inf", [](model::Nl4dParams& p) { p.field_lambda = -kInf; },
       "field_lambda must be finite and at least 0, got -inf"},
      {"flat_boost comes before chroma_flat_boost",
       [](model::Nl4dParams& p) {
         p.flat_boost = 0.5f;
         p.chroma_flat_boost = 5.0f;
       },
       "flat_boost must be finite and in 1.0..=3.0, got 0.5"},
      {"chroma_flat_boost 5", [](model::Nl4dParams& p) { p.chroma_flat_boost = 5.0f; },
       "chroma_flat_boost must be finite and in 1.0..=3.0, got 5"},
      {"shadow_soften 0.1", [](model::Nl4dParams& p) { p.shadow_soften = 0.1f; }, nullptr},
      {"shadow_soften 0.09", [](model::Nl4dParams& p) { p.shadow_soften = 0.09f; },
       "shadow_soften must be finite and in 0.1..=1.0, got 0.09"},
      {"flat_texture_cut 1", [](model::Nl4dParams& p) { p.flat_texture_cut = 1.0f; }, nullptr},
      {"flat_texture_cut 1.5", [](model::Nl4dParams& p) { p.flat_texture_cut = 1.5f; },
       "flat_texture_cut must be finite and in 0.0..=1.0, got 1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Nl4dParams p = valid();
    c.change(p);
    auto result = p.validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
      EXPECT_EQ(result.error().cause(), nullptr);
    }
  }
}

// Each bound with the last value it accepts and the first it refuses beside
// it.
TEST(Nl4dParams, EveryBoundAcceptsItsEndAndRefusesTheNextValue) {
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
  const auto below = [](float v) { return std::nextafter(v, -kInf); };
  const auto above = [](float v) { return std::nextafter(v, kInf); };
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kTiny = std::numeric_limits<float>::denorm_min();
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
  test::expect_bounds<model::Nl4dParams>(valid, bounds);
}

TEST(Nl4dFrameSize, OnePatchAtLeastAndThirteenBitOriginsAtMost) {
  EXPECT_TRUE(model::check_frame_size(8, 8));
  EXPECT_TRUE(model::check_frame_size(8199, 8199));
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
  EXPECT_FALSE(model::check_frame_size(16, 8200));
}

}  // namespace
}  // namespace lumivex::core::streams::nl4d
