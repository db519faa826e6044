// Text forms: the float rules and the records the kernel-set key hashes.
#include "support/text_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/core/planar/plane_options.hpp"

namespace lumivex::core {
namespace {

// Each value carries two expected texts because the two formatters differ. format_f32_text keeps
// ".0" on whole numbers and turns to an exponent for very small or large values, while
// format_f32_message drops the ".0" and writes out all the zeros: 1e16f gives "1e16" from one and
// "10000000000000000" from the other.
struct FloatCase {
  float value;
  const char* text;
  const char* message;
};

// Shortest means the fewest digits that still read back as the same float. 0.099999994f is the
// float just below 0.1f, so it needs all eight digits, whereas the smallest denormal needs only
// one, "1e-45".
TEST(TextForm, FloatsPrintShortestRoundTrip) {
  const float inf = std::numeric_limits<float>::infinity();
  // The rows sit on both sides of the exponent rule: 0.0001f stays plain and 1e-5f does not.
  // Negative zero has its own row because it compares equal to zero as a float, so only the text
  // shows that its sign is kept.
  const FloatCase cases[] = {
      {0.4f, "0.4", "0.4"},
      {2.0f, "2.0", "2"},
      {1.5f, "1.5", "1.5"},
      {0.0f, "0.0", "0"},
      {-0.0f, "-0.0", "-0"},
      {10.5f, "10.5", "10.5"},
      {1.2f, "1.2", "1.2"},
      {0.3f, "0.3", "0.3"},
      {41.58f, "41.58", "41.58"},
      {1e-5f, "1e-5", "0.00001"},
      {1.5e-5f, "1.5e-5", "0.000015"},
      {0.0001f, "0.0001", "0.0001"},
      {1e16f, "1e16", "10000000000000000"},
      {123456.0f, "123456.0", "123456"},
      {1.0000001f, "1.0000001", "1.0000001"},
      {0.099999994f, "0.099999994", "0.099999994"},
      {-3.25f, "-3.25", "-3.25"},
      {1e-20f, "1e-20", "0.00000000000000000001"},
      {std::numeric_limits<float>::denorm_min(), "1e-45",
       "0.000000000000000000000000000000000000000000001"},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
      {std::nanf(""), "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f32_text(c.value), c.text) << c.text;
    EXPECT_EQ(format_f32_message(c.value), c.message) << c.message;
  }
}

// The whole text is compared, so renaming, reordering or adding a field fails here. That matters
// because a changed text also changes the key hashed from it.
TEST(TextForm, PlaneOptionsAndLayoutPrintEveryField) {
  PlaneOptions o;
  o.accelerators = {Accelerator::Cuda, Accelerator::Vulkan};
  o.device = Device::discrete(1);
  o.intent = ChannelIntent::LumaChroma;
  o.mode = DenoisingMode::temporal(2);
  NlmeansHqOptions hq;
  hq.nlm.prefilter = settings::PrefilterMode::bilateral(1.0f, 0.1f);
  // The four numbers are blksize, overlap, search_radius and pyramid_levels, in that order. In
  // this mode they print directly inside Mvtools, with no nested MotionSearch record.
  hq.nlm.motion_compensation = settings::MotionCompensationMode::with(
      {16, 8, 4, 2, settings::MotionEstimation::automatic()});
  // Only two of the four tuning fields are set, so one record shows both forms of an optional:
  // Some(3) here and None for patch_radius.
  hq.nlm.tuning.search_radius = 3;
  hq.nlm.tuning.strength = 2.0f;
  hq.hq.auto_strength = true;
  hq.hq.sigma_override = 0.02f;
  // hq is complete by this point; the text wraps its record in the name of the chosen algorithm.
  o.algorithm = hq;
  o.luma_strength = 1.5f;
  // Fields left alone above are printed with their defaults, such as thsad_scale: 1.0, so a
  // changed default changes this text too.
  EXPECT_EQ(to_text(o),
            "PlaneOptions { accelerators: [Cuda, Vulkan], device: Discrete { index: 1 }, intent: "
            "LumaChroma, mode: Temporal { radius: 2 }, algorithm: NlmeansHq(NlmeansHqOptions { "
            "nlm: NlmeansOptions { prefilter: Bilateral { sigma_s: 1.0, sigma_r: 0.1 }, "
            "motion_compensation: Mvtools { blksize: 16, overlap: 8, search_radius: 4, "
            "pyramid_levels: 2, estimation: Auto }, tuning: NlmTuning { search_radius: Some(3), "
            "patch_radius: None, strength: Some(2.0), self_weight: None } }, hq: HqParams { "
            "auto_strength: true, noise_floor: false, sigma_override: Some(0.02), "
            "temporal_confidence: false, thsad_scale: 1.0, sigma_scale: 1.0, "
            "windowed_noise_estimation: false } }), luma_strength: Some(1.5), chroma_strength: "
            "None, luma_lambda_ht: None, chroma_lambda_ht: None }");

  EXPECT_EQ(to_text(FrameLayout{1920, 1080, Subsampling::Yuv420, Depth::Ten}),
            "FrameLayout { width: 1920, height: 1080, subsampling: Yuv420, depth: Ten }");
}

// A variant without data prints as its bare name; one with data adds its fields in braces.
TEST(TextForm, NestedValuesPrintTheirVariants) {
  using settings::MotionEstimation;
  using settings::PrefilterMode;
  EXPECT_EQ(to_text(PrefilterMode::none()), "None");
  EXPECT_EQ(to_text(PrefilterMode::external()), "External");
  EXPECT_EQ(to_text(PrefilterMode::nlm_spatial(0.4f)), "NlmSpatial { strength_scale: 0.4 }");
  EXPECT_EQ(to_text(MotionEstimation::direct()), "Direct");
  EXPECT_EQ(to_text(MotionEstimation::chained(3)), "Chained { refine_radius: 3 }");
  // Printed by itself, the search names its type, unlike within Mvtools.
  EXPECT_EQ(to_text(settings::MotionSearch{16, 8, 4, 2, MotionEstimation::automatic()}),
            "MotionSearch { blksize: 16, overlap: 8, search_radius: 4, pyramid_levels: 2, "
            "estimation: Auto }");
  EXPECT_EQ(to_text(settings::MotionCompensationMode::none()), "None");
  EXPECT_EQ(to_text(DenoisingMode::spacial()), "Spacial");
  EXPECT_EQ(to_text(WindowSpan{4, 4, EdgePadding::Shifted}),
            "WindowSpan { behind: 4, ahead: 4, edges: Shifted }");
  EXPECT_EQ(to_text(Device::cpu()), "Cpu");
  EXPECT_EQ(to_text(Device::virtual_gpu(0)), "Virtual { index: 0 }");
  // An unnamed single value goes in parentheses instead of braces.
  EXPECT_EQ(to_text(settings::UnsupportedDepthError{9}), "UnsupportedDepthError(9)");
}

TEST(TextForm, Nl4dOptionsPrintTheirEighteenFieldsInOrder) {
  // Designated initializers must follow the declaration order, so moving a field in the struct
  // stops this from compiling. sigma is empty and lambda_ht set, which covers None and Some.
  const Nl4dOptions o{.motion = {16, 8, 4, 2, settings::MotionEstimation::automatic()},
                      .sigma = std::nullopt,
                      .sigma_scale = 1.0f,
                      .thsad_scale = 1.5f,
                      .refine = 1,
                      .spatial_radius = 3,
                      .lambda_ht = 2.7f,
                      .lambda_ht_scale = 1.0f,
                      .c_min = 0.25f,
                      .kaiser_beta = 2.0f,
                      .windowed_noise_estimation = true,
                      .field_lambda = 0.0f,
                      .noise_map = true,
                      .flat_boost = 1.0f,
                      .chroma_flat_boost = 1.25f,
                      .shadow_soften = 0.5f,
                      .flat_texture_cut = 0.125f,
                      .pooled_threshold = false};
  EXPECT_EQ(to_text(Algorithm{o}),
            "Nl4d(Nl4dOptions { motion: MotionSearch { blksize: 16, overlap: 8, search_radius: "
            "4, pyramid_levels: 2, estimation: Auto }, sigma: None, sigma_scale: 1.0, "
            "thsad_scale: 1.5, refine: 1, spatial_radius: 3, lambda_ht: Some(2.7), "
            "lambda_ht_scale: 1.0, c_min: 0.25, kaiser_beta: 2.0, windowed_noise_estimation: "
            "true, field_lambda: 0.0, noise_map: true, flat_boost: 1.0, chroma_flat_boost: 1.25, "
            "shadow_soften: 0.5, flat_texture_cut: 0.125, pooled_threshold: false })");
  // Default options leave every setting unset, yet each one is still written out as None.
  EXPECT_EQ(to_text(Algorithm{NlmeansOptions{}}),
            "Nlmeans(NlmeansOptions { prefilter: None, motion_compensation: None, tuning: "
            "NlmTuning { search_radius: None, patch_radius: None, strength: None, self_weight: "
            "None } })");
}

}  // namespace
}  // namespace lumivex::core
