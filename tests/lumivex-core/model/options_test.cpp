// The options mapping: defaults, automatic HQ strengths, the NL4D block, and
// the NL4D parameter assembly with its errors.
#include "streams/nl4d/options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lumivex/core/denoiser_options.hpp"

namespace lumivex::core {
namespace {

// Checks two steps in a row: DenoiserOptions becomes NL-means parameters through to_nlm_params,
// and for NL4D those parameters and the NL4D block are then assembled into the final set. This
// helper and nl4d_options supply the inputs, and the tests change only the fields they are about.
// Floats are compared exactly, so expected values must be written as the same float arithmetic
// that the mapping performs.
DenoiserOptions options(Algorithm algorithm, DenoisingMode mode, StreamKind kind) {
  DenoiserOptions o;
  o.algorithm = std::move(algorithm);
  o.mode = mode;
  o.stream_kind = kind;
  return o;
}

// The float settings all differ from one another, so a value copied into the wrong field of the
// result fails a comparison. lambda_ht is left unset to select the automatic threshold; the
// assembly test overwrites it and its scale for each row.
Nl4dOptions nl4d_options() {
  return {.motion = {16, 8, 4, 2, settings::MotionEstimation::automatic()},
          .sigma = 0.05f,
          .sigma_scale = 1.5f,
          .thsad_scale = 2.0f,
          .refine = 1,
          .spatial_radius = 3,
          .lambda_ht = std::nullopt,
          .lambda_ht_scale = 1.0f,
          .c_min = 0.3f,
          .kaiser_beta = 2.5f,
          .windowed_noise_estimation = true,
          .field_lambda = 0.5f,
          .noise_map = true,
          .flat_boost = 1.1f,
          .chroma_flat_boost = 1.2f,
          .shadow_soften = 0.4f,
          .flat_texture_cut = 0.6f,
          .pooled_threshold = true};
}

// With nothing tuned, an unset strength resolves to 1.2 and a spatial mode to a temporal radius of
// 0. No HQ block may appear for the plain algorithm.
TEST(ToNlmParams, PlainNlmeansDefaults) {
  const auto p =
      options(NlmeansOptions{}, DenoisingMode::spacial(), StreamKind::Luma).to_nlm_params();
  EXPECT_EQ(p.temporal_radius, 0u);
  EXPECT_EQ(p.search_radius, 2u);
  EXPECT_EQ(p.patch_radius, 4u);
  EXPECT_EQ(p.strength, 1.2f);
  EXPECT_EQ(p.self_weight, 1.0f);
  EXPECT_FALSE(p.hq.has_value());

  // The second half sets every value checked above except the HQ block, to show that user settings
  // replace the defaults: the braces hold search radius, patch radius, strength and self weight,
  // in that order.
  NlmeansOptions tuned;
  tuned.tuning = {5, 7, 3.0f, 0.5f};
  tuned.prefilter = settings::PrefilterMode::nlm_spatial(0.4f);
  const auto q = options(tuned, DenoisingMode::temporal(3), StreamKind::Chroma).to_nlm_params();
  EXPECT_EQ(q.temporal_radius, 3u);
  EXPECT_EQ(q.search_radius, 5u);
  EXPECT_EQ(q.patch_radius, 7u);
  EXPECT_EQ(q.strength, 3.0f);
  EXPECT_EQ(q.self_weight, 0.5f);
  EXPECT_EQ(q.stream_kind, StreamKind::Chroma);
  EXPECT_EQ(q.prefilter, tuned.prefilter);
}

// The strength is resolved in order: an explicit value wins even with auto_strength on (2.0 stays
// 2.0), then the automatic value applies if it is on, and otherwise the plain 1.2 remains.
TEST(ToNlmParams, AutomaticHqStrengths) {
  struct Case {
    bool auto_strength;
    std::optional<float> strength;
    StreamKind kind;
    DenoisingMode mode;
    float expected;
  };
  // Automatic strength depends on stream kind and temporal radius. Luma falls from 0.42 at radius
  // 3 to 0.35 at 4 and 0.30 at 7, and is still 0.30 at 20. For chroma, a temporal radius of 0
  // gives the same 1.0 as the spatial mode.
  const Case cases[] = {
      {true, std::nullopt, StreamKind::Luma, DenoisingMode::temporal(3), 0.42f},
      {true, std::nullopt, StreamKind::Chroma, DenoisingMode::temporal(3), 0.7f},
      {true, std::nullopt, StreamKind::Chroma, DenoisingMode::temporal(0), 1.0f},
      {true, std::nullopt, StreamKind::Chroma, DenoisingMode::spacial(), 1.0f},
      {true, std::nullopt, StreamKind::Chroma, DenoisingMode::temporal(1), 0.85f},
      {true, std::nullopt, StreamKind::Fused, DenoisingMode::temporal(1), 0.45f},
      {true, std::nullopt, StreamKind::Luma, DenoisingMode::temporal(4), 0.35f},
      {true, std::nullopt, StreamKind::Luma, DenoisingMode::temporal(7), 0.30f},
      {true, std::nullopt, StreamKind::Luma, DenoisingMode::temporal(20), 0.30f},
      {true, 2.0f, StreamKind::Luma, DenoisingMode::temporal(3), 2.0f},
      {false, std::nullopt, StreamKind::Luma, DenoisingMode::temporal(3), 1.2f},
  };
  for (const auto& c : cases) {
    NlmeansHqOptions hq;
    hq.hq.auto_strength = c.auto_strength;
    hq.hq.sigma_scale = 2.0f;
    hq.nlm.tuning.strength = c.strength;
    const auto p = options(hq, c.mode, c.kind).to_nlm_params();
    EXPECT_EQ(p.strength, c.expected) << to_text(c.mode) << " " << settings::to_text(c.kind);
    ASSERT_TRUE(p.hq.has_value());
    // The HQ block must come through unchanged: resolving the strength writes to the parameters,
    // not back into the block.
    EXPECT_EQ(*p.hq, hq.hq);
  }
}

// The NL4D block has no search, patch or strength setting of its own, so these come out at fixed
// values. Strength is expected to be 1.2 even though auto_strength is on. What the user does
// control arrives through the motion settings, sigma (as the override) and the two scales.
TEST(ToNlmParams, Nl4dFixesItsNlmeansStage) {
  const Nl4dOptions o = nl4d_options();
  const auto p = options(o, DenoisingMode::temporal(2), StreamKind::Fused).to_nlm_params();
  EXPECT_EQ(p.temporal_radius, 2u);
  EXPECT_EQ(p.search_radius, 2u);
  EXPECT_EQ(p.patch_radius, 4u);
  EXPECT_EQ(p.strength, 1.2f);
  EXPECT_EQ(p.self_weight, 1.0f);
  EXPECT_EQ(p.prefilter, settings::PrefilterMode::none());
  EXPECT_EQ(p.motion_compensation, settings::MotionCompensationMode::with(o.motion));
  ASSERT_TRUE(p.hq.has_value());
  EXPECT_TRUE(p.hq->auto_strength);
  EXPECT_TRUE(p.hq->noise_floor);
  EXPECT_TRUE(p.hq->temporal_confidence);
  EXPECT_EQ(p.hq->sigma_override, o.sigma);
  EXPECT_EQ(p.hq->thsad_scale, 2.0f);
  EXPECT_EQ(p.hq->sigma_scale, 1.5f);
  EXPECT_TRUE(p.hq->windowed_noise_estimation);
  EXPECT_TRUE(p.validate().has_value());
}

TEST(Nl4dAssembly, LambdaAndErrors) {
  const float nan = std::nanf("");
  struct Case {
    StreamKind kind;
    uint32_t radius;
    std::optional<float> lambda;
    float scale;
    float expected;       // when it succeeds
    const char* message;  // when it fails
  };
  const char* no_window =
      "nl4d needs a temporal window, set DenoiserOptions::mode to DenoisingMode::Temporal";
  // Both ends of the scale range are accepted, and the floats just outside them, 10.000001 and
  // 0.099999994, are refused. NaN has its own row because it compares false against either bound.
  // Radius 0 with scale 10.5 breaks two rules and pins their order: the missing window is reported
  // first.
  const Case cases[] = {
      {StreamKind::Luma, 1, std::nullopt, 1.0f, 4.158f, nullptr},
      {StreamKind::Fused, 1, std::nullopt, 1.0f, 4.158f, nullptr},
      {StreamKind::Chroma, 1, std::nullopt, 1.0f, 3.234f, nullptr},
      {StreamKind::Luma, 2, std::nullopt, 10.0f, 10.0f * 4.158f, nullptr},
      {StreamKind::Luma, 2, std::nullopt, 0.1f, 0.1f * 4.158f, nullptr},
      {StreamKind::Luma, 2, 2.0f, 1.5f, 3.0f, nullptr},
      {StreamKind::Chroma, 2, 2.0f, 1.5f, 3.0f, nullptr},
      {StreamKind::Luma, 0, std::nullopt, 1.0f, 0, no_window},
      {StreamKind::Luma, 0, std::nullopt, 10.5f, 0, no_window},
      {StreamKind::Luma, 2, std::nullopt, 10.5f, 0,
       "lambda_ht_scale must be finite and in [0.1, 10.0], got 10.5"},
      {StreamKind::Luma, 2, std::nullopt, 10.000001f, 0,
       "lambda_ht_scale must be finite and in [0.1, 10.0], got 10.000001"},
      {StreamKind::Luma, 2, std::nullopt, nan, 0,
       "lambda_ht_scale must be finite and in [0.1, 10.0], got NaN"},
      {StreamKind::Luma, 2, std::nullopt, 0.099999994f, 0,
       "lambda_ht_scale must be finite and in [0.1, 10.0], got 0.099999994"},
  };
  for (const auto& c : cases) {
    Nl4dOptions o = nl4d_options();
    o.lambda_ht = c.lambda;
    o.lambda_ht_scale = c.scale;
    const auto nlm = options(o, DenoisingMode::temporal(c.radius), c.kind).to_nlm_params();
    auto p = streams::nl4d::assemble_nl4d_params(nlm, o);
    // A non-null message marks a row that must fail; its expected value is a filler that is never
    // compared.
    if (c.message) {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error().message(), c.message);
      continue;
    }
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->lambda_ht, c.expected);
    EXPECT_EQ(p->temporal_radius, c.radius);
    // NL4D's services are NL-means' but for the motion search around no
    // motion, which an NL-means stream adds and NL4D's frames never had; its
    // noise levels follow what matches leave, whatever the preset.
    model::ServiceParams services = nlm.services();
    EXPECT_TRUE(services.motion_still_window);
    EXPECT_EQ(services.noise_from_matches, nlm.hq.has_value());
    // The two services that may differ are set to NL4D's values first, so the comparison of the
    // whole struct catches a difference in any other one.
    services.motion_still_window = false;
    services.noise_from_matches = true;
    EXPECT_EQ(p->services, services);
    EXPECT_EQ(p->refine, 1u);
    EXPECT_EQ(p->spatial_radius, 3u);
    EXPECT_EQ(p->c_min, 0.3f);
    EXPECT_EQ(p->kaiser_beta, 2.5f);
    EXPECT_EQ(p->field_lambda, 0.5f);
    EXPECT_EQ(p->flat_boost, 1.1f);
    EXPECT_EQ(p->chroma_flat_boost, 1.2f);
    EXPECT_EQ(p->shadow_soften, 0.4f);
    EXPECT_EQ(p->flat_texture_cut, 0.6f);
    EXPECT_TRUE(p->noise_map);
    // The option behind this field is called pooled_threshold; the assembled parameters shorten
    // the name.
    EXPECT_TRUE(p->pooled);
  }
}

}  // namespace
}  // namespace lumivex::core
