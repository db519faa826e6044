/*
 * Supplies the rows that the validation tests run: a record every rule accepts, and a table
 * pairing one change to that record with the refusal it must cause, or with null where the changed
 * record must still pass. The record is assembled from the base preset, so a preset value that
 * broke a rule would make unrelated rows fail as well. Rows hold functions instead of finished
 * records, so a reader has to build a fresh record for each row before applying its change. Two
 * rows break several rules at once to pin which refusal comes first.
 */
#include "lumivex-core/streams/nl4d/host/params_cases.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "streams/nl4d/options.hpp"
#include "support/nl4d_defaults.hpp"

namespace lumivex::test::streams::nl4d::host {
namespace {

using core::model::Nl4dParams;
namespace settings = core::settings;

// Edits the block geometry in place and leaves the motion compensation mode alone, so the record
// must already have it active. The step is blksize minus overlap: 16 and 12 give 4, and 16 / 4 is
// 4 blocks; 16 and 13 give 3, and 16 / 3 rounds up to 6.
void set_blocks(Nl4dParams& p, uint32_t blksize, uint32_t overlap) {
  p.services.motion_compensation.mvtools.blksize = blksize;
  p.services.motion_compensation.mvtools.overlap = overlap;
}

// NaN compares false with everything, so a range check that looks for values outside the range
// would let it through; the c_min row catches that.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Positive infinity satisfies "greater than 0", so the lambda_ht row fails on the finiteness half
// of its rule alone.
constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

// The preset enters twice: through the options, which become the NL-means side of the record, and
// directly, for the NL4D values.
Nl4dParams valid_nl4d_params() {
  const core::Nl4dOptions defaults = base_nl4d_options();
  core::DenoiserOptions options;
  options.mode = core::DenoisingMode::temporal(2);
  options.algorithm = defaults;
  options.stream_kind = core::StreamKind::Luma;
  auto p = core::streams::nl4d::assemble_nl4d_params(options.to_nlm_params(), defaults);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(p) << p.error().message();
  // After a failed assembly the caller gets a value-initialised record, so the failure above is
  // reported without dereferencing an empty result.
  return p ? *p : Nl4dParams{};
}

// The lambdas capture nothing and the texts are string literals, so the rows stay valid when the
// vector is copied or outlives this call.
std::vector<ParamsCase> nl4d_params_cases() {
  return {
      {"defaults", [](Nl4dParams&) {}, nullptr},
      // Only the first broken rule is reported.
      {"no hq, everything else broken too",
       [](Nl4dParams& p) {
         // An empty services.noise is what the message calls a missing nlm.hq. The check for it
         // has to precede the temporal_confidence rule, which reads through this optional.
         p.services.noise.reset();
         p.services.motion_compensation = settings::MotionCompensationMode::none();
         // From here on each value breaks a rule that has its own rows further down, so a
         // validation that checked ranges first would report a different text.
         p.temporal_radius = 0;
         p.refine = 9;
         p.lambda_ht = -1.0f;
         p.flat_boost = 0.0f;
       },
       "nlm.hq must be Some, the front end's noise estimate and confidence weighting are what "
       "submit_machinery builds the ring view from"},
      {"no motion compensation",
       [](Nl4dParams& p) {
         p.services.motion_compensation = settings::MotionCompensationMode::none();
       },
       "nlm.motion_compensation must be active, the temporal grouping kernel reads the motion "
       "field submit_machinery builds from it"},
      {"no temporal confidence",
       [](Nl4dParams& p) { p.services.noise->temporal_confidence = false; },
       "nlm.hq.temporal_confidence must be true, submit_machinery returns an error unless both "
       "motion compensation and the confidence buffer are active"},
      {"blksize 16 overlap 12: step 4, four blocks", [](Nl4dParams& p) { set_blocks(p, 16, 12); },
       nullptr},
      {"blksize 16 overlap 13: step 3, six blocks", [](Nl4dParams& p) { set_blocks(p, 16, 13); },
       "nlm.motion_compensation blksize=16 at overlap=13 gives a step of 3, so 6 blocks cover a "
       "patch on each axis, past the 4 the temporal grouping kernel unrolls its search over. "
       "Raise the step by lowering the overlap."},
      // The NL-means rules report this geometry.
      {"overlap equal to blksize skips the block rule", [](Nl4dParams& p) { set_blocks(p, 8, 8); },
       nullptr},
      {"temporal_radius 0", [](Nl4dParams& p) { p.temporal_radius = 0; },
       "temporal_radius=0 must be in 1..=8"},
      {"temporal_radius 9", [](Nl4dParams& p) { p.temporal_radius = 9; },
       "temporal_radius=9 must be in 1..=8"},
      {"temporal_radius 8", [](Nl4dParams& p) { p.temporal_radius = 8; }, nullptr},
      {"refine 0", [](Nl4dParams& p) { p.refine = 0; }, "refine=0 must be in 1..=4"},
      {"refine 5", [](Nl4dParams& p) { p.refine = 5; }, "refine=5 must be in 1..=4"},
      {"spatial_radius 0", [](Nl4dParams& p) { p.spatial_radius = 0; },
       "spatial_radius=0 must be in 1..=16"},
      {"spatial_radius 17", [](Nl4dParams& p) { p.spatial_radius = 17; },
       "spatial_radius=17 must be in 1..=16"},
      {"lambda_ht smallest subnormal",
       [](Nl4dParams& p) { p.lambda_ht = std::numeric_limits<float>::denorm_min(); }, nullptr},
      {"lambda_ht 0", [](Nl4dParams& p) { p.lambda_ht = 0.0f; },
       "lambda_ht must be finite and greater than 0, got 0"},
      {"lambda_ht inf", [](Nl4dParams& p) { p.lambda_ht = kInf; },
       "lambda_ht must be finite and greater than 0, got inf"},
      {"c_min 0", [](Nl4dParams& p) { p.c_min = 0.0f; }, nullptr},
      {"c_min -0", [](Nl4dParams& p) { p.c_min = -0.0f; }, nullptr},
      {"c_min 1", [](Nl4dParams& p) { p.c_min = 1.0f; },
       "c_min must be finite and in [0, 1), got 1"},
      {"c_min NaN", [](Nl4dParams& p) { p.c_min = kNaN; },
       "c_min must be finite and in [0, 1), got NaN"},
      {"kaiser_beta 8", [](Nl4dParams& p) { p.kaiser_beta = 8.0f; }, nullptr},
      {"kaiser_beta 8.5", [](Nl4dParams& p) { p.kaiser_beta = 8.5f; },
       "kaiser_beta must be finite and in 0..=8, got 8.5"},
      {"field_lambda 0", [](Nl4dParams& p) { p.field_lambda = 0.0f; }, nullptr},
      {"field_lambda -inf", [](Nl4dParams& p) { p.field_lambda = -kInf; },
       "field_lambda must be finite and at least 0, got -inf"},
      {"flat_boost comes before chroma_flat_boost",
       [](Nl4dParams& p) {
         // Both values lie outside 1.0 to 3.0, so the text naming 0.5 shows which field is checked
         // first.
         p.flat_boost = 0.5f;
         p.chroma_flat_boost = 5.0f;
       },
       "flat_boost must be finite and in 1.0..=3.0, got 0.5"},
      {"chroma_flat_boost 5", [](Nl4dParams& p) { p.chroma_flat_boost = 5.0f; },
       "chroma_flat_boost must be finite and in 1.0..=3.0, got 5"},
      {"shadow_soften 0.1", [](Nl4dParams& p) { p.shadow_soften = 0.1f; }, nullptr},
      {"shadow_soften 0.09", [](Nl4dParams& p) { p.shadow_soften = 0.09f; },
       "shadow_soften must be finite and in 0.1..=1.0, got 0.09"},
      {"flat_texture_cut 1", [](Nl4dParams& p) { p.flat_texture_cut = 1.0f; }, nullptr},
      {"flat_texture_cut 1.5", [](Nl4dParams& p) { p.flat_texture_cut = 1.5f; },
       "flat_texture_cut must be finite and in 0.0..=1.0, got 1.5"},
  };
}

}  // namespace lumivex::test::streams::nl4d::host
