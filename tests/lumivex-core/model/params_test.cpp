// NL-means stream parameters: validation order and messages, the prefilter
// text, the noise quantities and the sample depth.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/nlm_params.hpp"
#include "support/bounds.hpp"

namespace lumivex::core::settings {
namespace {

// Checks the settings of an NL-means stream by running small edits of a known valid record through
// validation and comparing the refusal texts word for word. The record built here breaks no rule
// and has no hq part, so a refusal can be traced to the edit a case makes to it. The same record
// is also reduced to the services' record, whose validation must agree with the full one in
// verdict and text. The parser tests hand their result on to validation, because parsing accepts
// numbers that validation refuses. The noise and sample depth tests stand apart and compare
// computed values with hand-worked ones.
model::NlmParams valid_params() {
  model::NlmParams p;
  p.temporal_radius = 1;
  p.search_radius = 2;
  p.patch_radius = 4;
  p.strength = 1.2f;
  p.self_weight = 1.0f;
  return p;
}

// Both scales are set to the neutral 1, inside their accepted ranges, so a test that changes one
// hq field cannot trip over another. sigma_override and the switches keep the defaults of
// HqParams.
HqParams valid_hq() {
  HqParams hq;
  hq.thsad_scale = 1.0f;
  hq.sigma_scale = 1.0f;
  return hq;
}

// One edit of a valid record and the whole text expected from validation. The edit runs on a fresh
// record, so cases do not depend on their order in a table.
struct ValidationCase {
  const char* name;
  std::function<void(model::NlmParams&)> change;
  std::string message;  // empty: valid
};

// Covers acceptance, refusal and precedence in one table. Where a case breaks several rules, the
// expected text names the rule that must be reported: with patch 17, search 9 and temporal 9 it is
// the patch rule, so moving that check behind the others fails here.
TEST(NlmParamsValidate, FirstBrokenRuleDecides) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  // The base record has no hq, so it must be installed before f can change a field of it. The
  // inner lambda holds f by value because it is called from the table long after with_hq has
  // returned.
  const auto with_hq = [](std::function<void(HqParams&)> f) {
    return [f](model::NlmParams& p) {
      p.hq = valid_hq();
      f(*p.hq);
    };
  };
  // The radius in the text is derived: 2 x 11.01 = 22.02, rounded up to 23, one past the maximum.
  // A sigma_s of exactly 11 gives 22 and is accepted by the case just before the one that uses
  // this string.
  const std::string bilateral_radius =
      "bilateral prefilter sigma_s=11.01 implies a shared-memory tile radius of 23, from radius = "
      "ceil(2 * sigma_s) with a minimum of 1. That is past the supported maximum of 22, and "
      "larger radii exhaust on-chip shared memory in the bilateral kernel";
  // Signed zero is told apart by the comparison, not by the sign: -0 fails "greater than 0" for
  // strength but passes "0 or greater" for self_weight. Subnormal values count as ordinary
  // numbers, so the smallest positive float is a valid strength and its negative is a refused
  // self_weight. The texts print numbers in full decimal form without an exponent, which is why
  // the tiny values have long rows of zeros.
  const ValidationCase cases[] = {
      {"limits",
       [](model::NlmParams& p) { p.patch_radius = 16, p.search_radius = 8, p.temporal_radius = 8; },
       ""},
      {"patch 17", [](model::NlmParams& p) { p.patch_radius = 17; },
       "patch_radius=17 exceeds the supported maximum of 16, because larger patches exhaust "
       "on-chip shared memory in the fused and windowed kernels"},
      {"all radii out: patch wins",
       [](model::NlmParams& p) { p.patch_radius = 17, p.search_radius = 9, p.temporal_radius = 9; },
       "patch_radius=17 exceeds the supported maximum of 16, because larger patches exhaust "
       "on-chip shared memory in the fused and windowed kernels"},
      {"search 9", [](model::NlmParams& p) { p.search_radius = 9; },
       "search_radius=9 exceeds the supported maximum of 8. The windowed kernel's search window "
       "loop is fully unrolled, so both its compiled size and its build time grow with "
       "search_radius"},
      {"temporal 9", [](model::NlmParams& p) { p.temporal_radius = 9; },
       "temporal_radius=9 exceeds the supported maximum of 8, because the ring buffer grows in "
       "step with the window size"},
      {"strength -0", [](model::NlmParams& p) { p.strength = -0.0f; },
       "strength must be finite and greater than 0, got -0. A strength of 0 produces an infinite "
       "Welsch normalisation factor"},
      {"strength NaN", [nan](model::NlmParams& p) { p.strength = nan; },
       "strength must be finite and greater than 0, got NaN. A strength of 0 produces an "
       "infinite Welsch normalisation factor"},
      {"strength subnormal",
       [](model::NlmParams& p) { p.strength = std::numeric_limits<float>::denorm_min(); }, ""},
      {"self_weight -0", [](model::NlmParams& p) { p.self_weight = -0.0f; }, ""},
      {"self_weight -1e-45",
       [](model::NlmParams& p) { p.self_weight = -std::numeric_limits<float>::denorm_min(); },
       "self_weight must be finite and 0 or greater, got "
       "-0.000000000000000000000000000000000000000000001"},
      {"self_weight inf", [inf](model::NlmParams& p) { p.self_weight = inf; },
       "self_weight must be finite and 0 or greater, got inf"},
      {"sigma_override 1.0", with_hq([](HqParams& h) { h.sigma_override = 1.0f; }), ""},
      {"sigma_override 1.0000001", with_hq([](HqParams& h) { h.sigma_override = 1.0000001f; }),
       "hq sigma_override must be finite and in (0, 1] in normalised units, got 1.0000001"},
      {"sigma_override 0", with_hq([](HqParams& h) { h.sigma_override = 0.0f; }),
       "hq sigma_override must be finite and in (0, 1] in normalised units, got 0"},
      {"no hq: HQ rules skipped", [](model::NlmParams& p) { p.hq.reset(); }, ""},
      {"thsad_scale 0", with_hq([](HqParams& h) { h.thsad_scale = 0.0f; }),
       "hq thsad_scale must be finite and greater than 0, got 0. A thsad_scale of 0 collapses "
       "every block's confidence to zero no matter how well it matches"},
      {"sigma_scale 0.1", with_hq([](HqParams& h) { h.sigma_scale = 0.1f; }), ""},
      {"sigma_scale 10", with_hq([](HqParams& h) { h.sigma_scale = 10.0f; }), ""},
      {"sigma_scale 0.099999994", with_hq([](HqParams& h) { h.sigma_scale = 0.099999994f; }),
       "hq sigma_scale must be finite and in [0.1, 10.0], got 0.099999994"},
      {"sigma_scale 10.000001", with_hq([](HqParams& h) { h.sigma_scale = 10.000001f; }),
       "hq sigma_scale must be finite and in [0.1, 10.0], got 10.000001"},
      {"pilot scale 0", [](model::NlmParams& p) { p.prefilter = PrefilterMode::nlm_spatial(0.0f); },
       "nlm pilot strength_scale must be finite and greater than 0, got 0"},
      {"pilot patch 9",
       [](model::NlmParams& p) {
         // The pilot's own strength must be valid here, or its refusal could be reported in place
         // of the patch rule.
         p.prefilter = PrefilterMode::nlm_spatial(0.4f);
         // 9 is within the general patch limit of 16 and is refused only because the pilot is on,
         // whose limit is 8.
         p.patch_radius = 9;
       },
       "the nlm pilot uses the windowed spatial kernel, which supports patch_radius up to 8 (got "
       "9)"},
      {"bilateral sigma_s 0",
       [](model::NlmParams& p) { p.prefilter = PrefilterMode::bilateral(0.0f, 0.1f); },
       "bilateral prefilter sigma_s must be finite and greater than 0, got 0. A sigma_s of 0 "
       "produces an infinite spatial-weight normalisation factor"},
      {"bilateral sigma_r inf",
       [inf](model::NlmParams& p) { p.prefilter = PrefilterMode::bilateral(1.0f, inf); },
       "bilateral prefilter sigma_r must be finite and greater than 0, got inf. A sigma_r of 0 "
       "produces an infinite range-weight normalisation factor, which turns the centre tap into "
       "NaN"},
      {"bilateral 11 (radius 22)",
       [](model::NlmParams& p) { p.prefilter = PrefilterMode::bilateral(11.0f, 0.1f); }, ""},
      {"bilateral 11.01 (radius 23)",
       [](model::NlmParams& p) { p.prefilter = PrefilterMode::bilateral(11.01f, 0.1f); },
       bilateral_radius},
      {"bilateral sigma_s 1e-20",
       [](model::NlmParams& p) { p.prefilter = PrefilterMode::bilateral(1e-20f, 0.1f); },
       "bilateral prefilter sigma_s is too small, got 0.00000000000000000001. Squaring it "
       "underflows to 0 in f32, which makes the spatial-weight normalisation factor infinite"},
      {"bilateral sigma_r 1e-20",
       [](model::NlmParams& p) { p.prefilter = PrefilterMode::bilateral(1.0f, 1e-20f); },
       "bilateral prefilter sigma_r is too small, got 0.00000000000000000001. Squaring it "
       "underflows to 0 in f32, which makes the range-weight normalisation factor infinite and "
       "the centre tap NaN"},
      {"external adds no rule",
       [](model::NlmParams& p) { p.prefilter = PrefilterMode::external(); }, ""},
      {"motion last",
       [](model::NlmParams& p) {
         // The first number is the block size, 3 against a minimum of 4. The rest of the record is
         // valid, so no earlier rule can answer for it.
         p.motion_compensation = MotionCompensationMode::with({3, 0, 4, 2, {}});
       },
       "motion-compensation blksize=3 is too small, the minimum is 4 pixels per side"},
      // thsad^2 must be a normal float: 1e-25 x 256 x 0.02 squares to a
      // subnormal, 1e20 x 256 x 0.02 to infinity.
      {"thsad_scale 1e-25", with_hq([](HqParams& h) { h.thsad_scale = 1e-25f; }),
       "hq thsad_scale=0.0000000000000000000000001 gives a block-matching threshold "
       "thsad=0.000000000000000000000000512 (thsad_scale * blksize^2 * 0.02 with blksize=16) "
       "whose square is not a finite, normal f32, which makes every block's confidence NaN or 0"},
      {"thsad_scale 1e20 with blocks of 8",
       [](model::NlmParams& p) {
         // The other hq fields keep their defaults, unlike in the cases that go through with_hq.
         p.hq = HqParams{.thsad_scale = 1e20f};
         // With motion compensation set, its block size enters the threshold instead of 16: 1e20 x
         // 64 x 0.02 = 1.28e20. The square, about 1.6e40, is past the largest float of about
         // 3.4e38.
         p.motion_compensation = MotionCompensationMode::with({8, 4, 4, 2, {}});
       },
       "hq thsad_scale=100000000000000000000 gives a block-matching threshold "
       "thsad=128000000000000000000 (thsad_scale * blksize^2 * 0.02 with blksize=8) whose square "
       "is not a finite, normal f32, which makes every block's confidence NaN or 0"},
      {"thsad_scale 1e-15", with_hq([](HqParams& h) { h.thsad_scale = 1e-15f; }), ""},
  };
  for (const auto& c : cases) {
    // Built anew on each pass, since change edits the record in place and would otherwise carry
    // one case's broken setting into the next.
    model::NlmParams p = valid_params();
    c.change(p);
    auto result = p.validate();
    if (c.message.empty()) {
      // The error is read only when the expectation fails, because the streamed text is evaluated
      // in the macro's failing branch. A valid result has no error to read.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    } else {
      // An assertion rather than an expectation: it leaves the test before the next lines read an
      // error that does not exist.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message(), c.message) << c.name;
      // A refusal by a rule is an error of its own and wraps no other one.
      EXPECT_EQ(result.error().cause(), nullptr) << c.name;
    }
  }
}

// The services' record of an NL-means stream, and its rules: each is the
// NL-means rule of the same field with the same text, so a stream that hands
// its services only this record (NL4D) refuses what NL-means refuses.
TEST(ServiceParams, TakeTheServiceFieldsAndRefuseAsNlmeansDoes) {
  // Builds a record with the optional parts filled in. thsad_scale and sigma_scale get values that
  // differ from valid_hq and from each other, so a field that is dropped or swapped with the other
  // shows in the comparison.
  model::NlmParams p = valid_params();
  p.temporal_radius = 3;
  p.stream_kind = StreamKind::Chroma;
  p.prefilter = PrefilterMode::bilateral(1.0f, 0.1f);
  p.motion_compensation = MotionCompensationMode::with({16, 8, 2, 1, {}});
  p.hq = valid_hq();
  p.hq->sigma_override = 0.25f;
  p.hq->temporal_confidence = true;
  p.hq->thsad_scale = 1.5f;
  p.hq->sigma_scale = 2.0f;
  p.hq->windowed_noise_estimation = true;
  const model::ServiceParams s = p.services();
  EXPECT_EQ(s.temporal_radius, 3u);
  EXPECT_EQ(s.stream_kind, StreamKind::Chroma);
  // The services' record is compared with the kind of prefilter alone, not with the two bilateral
  // sigmas.
  EXPECT_EQ(s.guide, PrefilterMode::Kind::Bilateral);
  EXPECT_EQ(s.motion_compensation, p.motion_compensation);
  ASSERT_TRUE(s.noise);
  // centre_weight_only is not named, so the expected value has its default. It is set explicitly
  // in the fast variant's record below.
  EXPECT_EQ(*s.noise, (model::ServiceNoise{.sigma_override = 0.25f,
                                           .temporal_confidence = true,
                                           .thsad_scale = 1.5f,
                                           .sigma_scale = 2.0f,
                                           .windowed_noise_estimation = true}));
  EXPECT_FALSE(s.auto_noise());
  EXPECT_EQ(s.channels(), 2u);
  // The fast variant reads the noise of a temporal window only (its centre
  // weight follows it), from the window alone, and weighs no blocks; for the
  // centre's weight alone unless its motion search takes the level too.
  model::NlmParams fast = valid_params();
  EXPECT_EQ(fast.services().noise, (model::ServiceNoise{.sigma_override = std::nullopt,
                                                        .temporal_confidence = false,
                                                        .thsad_scale = 1.0f,
                                                        .sigma_scale = 1.0f,
                                                        .windowed_noise_estimation = true,
                                                        .centre_weight_only = true}));
  // The copy is taken while fast still has a temporal radius of 1. Taken after the radius is set
  // to 0 below, it would no longer describe a temporal window.
  model::NlmParams moving = fast;
  moving.motion_compensation = MotionCompensationMode::with({16, 8, 2, 1, {}});
  ASSERT_TRUE(moving.services().noise);
  EXPECT_FALSE(moving.services().noise->centre_weight_only);
  // Without hq and without a temporal window nothing reads the noise, so the record carries no
  // noise part at all.
  fast.temporal_radius = 0;
  EXPECT_FALSE(fast.services().noise);
  EXPECT_EQ(valid_params().services().candidate_reach, 2u);

  const auto with_hq = [](std::function<void(HqParams&)> f) {
    return [f](model::NlmParams& q) {
      q.hq = valid_hq();
      f(*q.hq);
    };
  };
  // The messages stay empty and are not read in this test. The loop compares the texts of the two
  // validators with each other, and the case name alone decides whether acceptance is expected.
  const ValidationCase cases[] = {
      {"valid", [](model::NlmParams&) {}, ""},
      {"temporal radius", [](model::NlmParams& q) { q.temporal_radius = 99; }, ""},
      {"sigma_override", with_hq([](HqParams& hq) { hq.sigma_override = 2.0f; }), ""},
      {"thsad_scale 0", with_hq([](HqParams& hq) { hq.thsad_scale = 0.0f; }), ""},
      {"sigma_scale", with_hq([](HqParams& hq) { hq.sigma_scale = 20.0f; }), ""},
      {"motion blksize",
       [](model::NlmParams& q) {
         q.motion_compensation = MotionCompensationMode::with({6, 7, 2, 1, {}});
       },
       ""},
      {"thsad square", with_hq([](HqParams& hq) { hq.thsad_scale = 1e-30f; }), ""},
      {"sigma before motion",
       [](model::NlmParams& q) {
         // Two rules are broken at once, the sigma scale and the motion settings. Equal texts
         // therefore show that both validators also agree on which rule comes first.
         q.hq = valid_hq();
         q.hq->sigma_scale = 0.0f;
         q.motion_compensation = MotionCompensationMode::with({5, 0, 2, 1, {}});
       },
       ""},
  };
  for (const auto& c : cases) {
    model::NlmParams q = valid_params();
    c.change(q);
    const auto nlm = q.validate();
    const auto services = q.services().validate();
    // Both verdicts must match before the texts are compared, otherwise one side would have no
    // error to read.
    ASSERT_EQ(nlm.has_value(), services.has_value()) << c.name;
    if (!nlm) {
      EXPECT_EQ(services.error().message(), nlm.error().message()) << c.name;
    }
    // Agreement alone would also hold if both validators accepted everything. This line demands
    // that the case named "valid" passes and the others are refused. The string_view makes it a
    // comparison of characters, not of pointers.
    EXPECT_EQ(nlm.has_value(), std::string_view(c.name) == "valid") << c.name;
  }
}

// Each bound with the last value it accepts and the first it refuses beside
// it (the square rules at one percent either side of the float limits).
TEST(NlmParamsValidate, EveryBoundAcceptsItsEndAndRefusesTheNextValue) {
  using Set = std::function<void(model::NlmParams&, double)>;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The limits are kept as double, which represents every float exactly, so the setters get the
  // same float back when they narrow the value.
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kTiny = std::numeric_limits<float>::denorm_min();
  // Steps to the neighbouring float before widening. above(1.0f) is about 1.00000012; the next
  // double after 1 would round back to 1.0f in the setter and be accepted.
  const auto above = [](float v) { return double{std::nextafter(v, kInf)}; };
  const auto below = [](float v) { return double{std::nextafter(v, -kInf)}; };
  // The thresholds whose square is the smallest normal and the largest float,
  // as a thsad_scale (thsad = scale x 16^2 x 0.02); and the sigma whose
  // 1 / (2 sigma^2) is the largest float.
  const double normal_root = std::sqrt(double{std::numeric_limits<float>::min()});
  // About 1.84e19. Divided by the 5.12 of the next line, it puts the upper thsad_scale limit near
  // 3.6e18.
  const double largest_root = std::sqrt(kMax);
  // Blocks are 16 x 16 here because these cases set no motion compensation, giving 256 x 0.02 =
  // 5.12. The factor is widened from the float 0.02f so that it carries the float's rounding.
  const double thsad_per_scale = 256.0 * double{0.02f};
  // About 3.8e-20. Below it 1 / (2 sigma^2) no longer fits a float. The table stays one percent
  // away on either side because rounding in float arithmetic blurs the exact edge.
  const double smallest_sigma = std::sqrt(1.0 / (2.0 * kMax));

  // The setters share one signature taking a double, so whole-number radii and float settings fit
  // in the same table. The radii used are small whole numbers and convert exactly.
  const Set patch = [](model::NlmParams& p, double v) { p.patch_radius = uint32_t(v); };
  const Set search = [](model::NlmParams& p, double v) { p.search_radius = uint32_t(v); };
  const Set temporal = [](model::NlmParams& p, double v) { p.temporal_radius = uint32_t(v); };
  const Set strength = [](model::NlmParams& p, double v) { p.strength = float(v); };
  const Set self_weight = [](model::NlmParams& p, double v) { p.self_weight = float(v); };
  // Installs a valid hq part first and then changes one field, so the tested bound is the only hq
  // rule that can refuse.
  const auto hq = [](std::function<void(HqParams&, float)> f) -> Set {
    return [f](model::NlmParams& p, double v) {
      p.hq = valid_hq();
      f(*p.hq, float(v));
    };
  };
  const Set sigma = hq([](HqParams& h, float v) { h.sigma_override = v; });
  const Set thsad = hq([](HqParams& h, float v) { h.thsad_scale = v; });
  const Set sigma_scale = hq([](HqParams& h, float v) { h.sigma_scale = v; });
  // The patch radius stays at 4, inside the pilot's limit of 8, so only the strength scale is on
  // trial.
  const Set pilot = [](model::NlmParams& p, double v) {
    p.prefilter = PrefilterMode::nlm_spatial(float(v));
  };
  // The counterpart of the setter above: the scale is fixed at a valid 0.4 and the patch radius
  // moves. It needs the pilot on, since 9 alone is an accepted patch radius.
  const Set pilot_patch = [](model::NlmParams& p, double v) {
    p.prefilter = PrefilterMode::nlm_spatial(0.4f);
    p.patch_radius = uint32_t(v);
  };
  const Set sigma_s = [](model::NlmParams& p, double v) {
    p.prefilter = PrefilterMode::bilateral(float(v), 0.1f);
  };
  // sigma_s is fixed at 1, which gives a tile radius of 2, far from the limit of 22, so a refusal
  // comes from sigma_r.
  const Set sigma_r = [](model::NlmParams& p, double v) {
    p.prefilter = PrefilterMode::bilateral(1.0f, float(v));
  };
  // A row holds a label, the setter, the accepted value and the refused one. The labels are the
  // opening words of the matching refusal texts. A setting limited on both sides has two rows,
  // such as strength with 0 refused below and infinity above. For sigma_s, the float just above 11
  // doubles to slightly over 22 and rounds up to a radius of 23.
  const test::Bound<model::NlmParams> bounds[] = {
      {"patch_radius", patch, 16, 17},
      {"search_radius", search, 8, 9},
      {"temporal_radius", temporal, 8, 9},
      {"strength", strength, kTiny, 0.0},
      {"strength", strength, kMax, kInf},
      {"self_weight", self_weight, 0.0, -kTiny},
      {"self_weight", self_weight, kMax, kInf},
      {"hq sigma_override", sigma, kTiny, 0.0},
      {"hq sigma_override", sigma, 1.0, above(1.0f)},
      {"hq thsad_scale", thsad, 1.01 * normal_root / thsad_per_scale,
       0.99 * normal_root / thsad_per_scale},
      {"hq thsad_scale", thsad, 0.99 * largest_root / thsad_per_scale,
       1.01 * largest_root / thsad_per_scale},
      {"hq sigma_scale", sigma_scale, 0.1f, below(0.1f)},
      {"hq sigma_scale", sigma_scale, 10.0, above(10.0f)},
      {"nlm pilot strength_scale", pilot, kTiny, 0.0},
      {"nlm pilot strength_scale", pilot, kMax, kInf},
      {"the nlm pilot", pilot_patch, 8, 9},
      {"bilateral prefilter sigma_s", sigma_s, 1.01 * smallest_sigma, 0.99 * smallest_sigma},
      {"bilateral prefilter sigma_s", sigma_s, 11.0, above(11.0f)},
      {"bilateral prefilter sigma_r", sigma_r, 1.01 * smallest_sigma, 0.99 * smallest_sigma},
      {"bilateral prefilter sigma_r", sigma_r, kMax, kInf},
  };
  test::expect_bounds<model::NlmParams>(valid_params, bounds);
}

// Exactly one outcome is filled in: a mode with a null error for text that parses, or no mode and
// the expected error text.
struct PrefilterCase {
  const char* text;
  std::optional<PrefilterMode> mode;
  const char* error;
};

// Fixes the grammar of the option text. Numbers may have spaces around them, but the keyword may
// not, and it is case-sensitive. The number's range is not the parser's concern.
TEST(ParsePrefilter, TextsAndTheirErrors) {
  const char* nlm_error = "--prefilter nlm expects a number: nlm:<strength_scale>";
  const char* two_values =
      "--prefilter bilateral expects two values: bilateral:<sigma_s>,<sigma_r>";
  // The error quotes the whole text as given, so a leading space stays visible between the quotes.
  const auto unknown = [](const std::string& t) {
    return "unknown prefilter '" + t +
           "', expected `none`, `nlm[:<strength_scale>]`, or `bilateral:<sigma_s>,<sigma_r>`";
  };
  // These strings are named because the table stores only their c_str() pointers. Built inside the
  // table, they would be destroyed before the loop reads them.
  const std::string unknown_nlm = unknown("NLM");
  const std::string unknown_space = unknown(" none");
  const std::string unknown_bilateral = unknown("bilateral");
  // A bare "nlm" takes the scale 0.4, while "nlm:" promises a number and fails without one. A bare
  // "bilateral" has no default and is an unknown name; with a colon it is recognised and its
  // values are counted. The values are read from left to right, so "x," reports the bad first
  // number and not the empty second. 1e40 overflows to infinity and -1e-50 underflows to -0
  // without a parse error.
  const PrefilterCase cases[] = {
      {"", PrefilterMode::none(), nullptr},
      {"none", PrefilterMode::none(), nullptr},
      {"nlm", PrefilterMode::nlm_spatial(0.4f), nullptr},
      {"nlm: 2 ", PrefilterMode::nlm_spatial(2.0f), nullptr},
      {"nlm:1e-3", PrefilterMode::nlm_spatial(0.001f), nullptr},
      {"nlm:", std::nullopt, nlm_error},
      {"nlm:x", std::nullopt, nlm_error},
      {"NLM", std::nullopt, unknown_nlm.c_str()},
      {" none", std::nullopt, unknown_space.c_str()},
      {"bilateral", std::nullopt, unknown_bilateral.c_str()},
      {"bilateral:11,0.1", PrefilterMode::bilateral(11.0f, 0.1f), nullptr},
      {"bilateral: 1.5 , 0.25", PrefilterMode::bilateral(1.5f, 0.25f), nullptr},
      {"bilateral:1,2,3", std::nullopt, two_values},
      {"bilateral:", std::nullopt, two_values},
      {"bilateral:1,x", std::nullopt, "invalid float literal"},
      {"bilateral:x,", std::nullopt, "invalid float literal"},
      {"bilateral:1,", std::nullopt, "cannot parse float from empty string"},
      {"bilateral:1e40,-1e-50",
       PrefilterMode::bilateral(std::numeric_limits<float>::infinity(), -0.0f), nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_prefilter(c.text);
    if (c.mode) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message();
      // Compares by value, so the -0 of the last case would also equal a plain 0; the sign is not
      // checked here.
      EXPECT_EQ(*parsed, *c.mode) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().message(), c.error) << c.text;
    }
  }
}

// Parsing and validation divide the work: the parser passes on whatever the number text means, and
// validation decides whether it can be used.
TEST(ParsePrefilter, NanAndInfinityParseAndAreRefusedByValidation) {
  auto nan = parse_prefilter("nlm:NaN");
  ASSERT_TRUE(nan.has_value());
  // NaN is unequal to itself, so comparing with an expected mode as in the table above could not
  // succeed.
  EXPECT_TRUE(std::isnan(nan->strength_scale));
  model::NlmParams p = valid_params();
  p.prefilter = *nan;
  EXPECT_EQ(p.validate().error().message(),
            "nlm pilot strength_scale must be finite and greater than 0, got NaN");
  // Only the parse is checked for infinity here. Its refusal is covered by the upper
  // strength_scale row of the bounds table.
  auto inf = parse_prefilter("nlm:inf");
  ASSERT_TRUE(inf.has_value());
  EXPECT_TRUE(std::isinf(inf->strength_scale));
}

// The offset is the patch's pixel count times twice the sum of the squared sigmas, and it is 0
// unless hq is present, its noise floor is on and sigmas are given.
TEST(NoiseQuantities, OffsetAndEffectiveSigma) {
  model::NlmParams p = valid_params();
  p.stream_kind = StreamKind::Fused;
  p.patch_radius = 2;
  const std::vector<float> sigmas = {0.01f, 0.02f, 0.03f};
  EXPECT_EQ(p.noise_offset_with(sigmas), 0.0f) << "no hq";
  p.hq = valid_hq();
  p.hq->noise_floor = true;
  // A patch radius of 2 covers 5 x 5 = 25 pixels, and 0.0001 + 0.0004 + 0.0009 = 0.0014, so the
  // offset is 0.07.
  EXPECT_NEAR(p.noise_offset_with(sigmas), 25.0f * 2.0f * 0.0014f, 1e-6f);
  // Having no sigmas and having an empty list of them are different arguments with the same
  // outcome, an offset of 0.
  EXPECT_EQ(p.noise_offset_with(std::nullopt), 0.0f);
  EXPECT_EQ(p.noise_offset_with(std::span<const float>()), 0.0f);
  // hq and the sigmas stay as they were, so the 0 that follows is due to the switch alone.
  p.hq->noise_floor = false;
  EXPECT_EQ(p.noise_offset_with(sigmas), 0.0f);

  // Extra sigmas beyond the channel count are ignored; fewer still divide by
  // the full channel count.
  EXPECT_NEAR(model::sigma_eff(sigmas, StreamKind::Luma), 0.01f, 1e-7f);
  // One sigma for two channels: the missing one adds nothing to the sum but still counts in the
  // divisor, giving sqrt(0.0004 / 2), about 0.0141 instead of 0.02.
  EXPECT_NEAR(model::sigma_eff(std::vector<float>{0.02f}, StreamKind::Chroma),
              std::sqrt(0.0004f / 2.0f), 1e-7f);
}

// Converts supported bit counts to a depth and back, and checks the sizes that follow from it.
TEST(DepthTest, BitCountsAndSizes) {
  struct Row {
    uint32_t bits;
    Depth depth;
    uint32_t max, wire_bytes, per_word;
  };
  // The maximum is 2^bits - 1. Samples above 8 bits take two whole bytes, so 10 and 12 bits share
  // their sizes, and bytes per sample times samples per word is 4 in all three rows.
  for (const Row& r : {Row{8, Depth::Eight, 255, 1, 4}, Row{10, Depth::Ten, 1023, 2, 2},
                       Row{12, Depth::Twelve, 4095, 2, 2}}) {
    auto d = depth_from_bits(r.bits);
    ASSERT_TRUE(d.has_value()) << r.bits;
    EXPECT_EQ(*d, r.depth);
    EXPECT_EQ(depth_bits(*d), r.bits);
    EXPECT_EQ(depth_max_value(*d), r.max);
    EXPECT_EQ(depth_wire_bytes(*d), r.wire_bytes);
    EXPECT_EQ(depth_samples_per_word(*d), r.per_word);
  }
  // The bit count must match exactly and is not rounded to a neighbour: 9 lies between two
  // supported depths, and 16 is refused although it would fill the same two bytes as 10 and 12.
  for (uint32_t bits : {9u, 16u, 0u}) {
    auto d = depth_from_bits(bits);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message(), "unsupported bit depth " + std::to_string(bits) +
                                       ", lumivex supports 8, 10, and 12-bit");
  }
}

}  // namespace
}  // namespace lumivex::core::settings
