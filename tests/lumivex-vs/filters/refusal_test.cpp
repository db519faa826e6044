// Filter creation refused: a table of (function, clip, arguments) and the
// exact text the host reports. None of these needs a GPU: every refusal here
// comes before the streams are built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "test_clip.hpp"

namespace lumivex::test::host {
namespace {

using namespace std::string_literals;

struct Refusal {
  const char* name;
  const char* function;
  ClipSpec clip;
  Args args;
  std::string message;  // after "Error in Filter::create() of <function>: "
};

ClipSpec with(ClipSpec spec, int family, int sample_type, int bits, int ss_w, int ss_h) {
  spec.color_family = family;
  spec.sample_type = sample_type;
  spec.bits = bits;
  spec.ss_w = ss_w;
  spec.ss_h = ss_h;
  return spec;
}

ClipSpec variable_size() {
  ClipSpec spec;
  spec.variable_size = true;
  return spec;
}

ClipSpec variable_format() {
  ClipSpec spec;
  spec.variable_format = true;
  return spec;
}

const ClipSpec k420 = yuv(8, 1, 1);
const std::string kToYuv =
    " Convert the input to YUV first, for example with `ffmpeg -pix_fmt yuv420p`";
const std::string kUnknownPreset = "', expected one of veryfast, fast, base, slow, veryslow";

std::vector<Refusal> clip_refusals(const char* function) {
  return {
      {"gray",
       function,
       with({}, cfGray, stInteger, 8, 0, 0),
       {},
       "GRAY clips are not supported, lumivex-vs only accepts YUV420, YUV422, and YUV444 "
       "sources." +
           kToYuv},
      {"rgb",
       function,
       with({}, cfRGB, stInteger, 8, 0, 0),
       {},
       "RGB clips are not supported, lumivex's channel distance weights are calibrated for YUV." +
           kToYuv},
      // The colour family is checked before the sample type.
      {"rgb_float",
       function,
       with({}, cfRGB, stFloat, 32, 0, 0),
       {},
       "RGB clips are not supported, lumivex's channel distance weights are calibrated for YUV." +
           kToYuv},
      {"yuv_float",
       function,
       with({}, cfYUV, stFloat, 32, 0, 0),
       {},
       "float sample types are not supported, lumivex expects integer YUV samples. Convert to an "
       "integer format first, for example with `ffmpeg -pix_fmt yuv420p`"},
      {"yuv16",
       function,
       yuv(16, 1, 1),
       {},
       "unsupported bit depth 16, lumivex supports 8, 10, and 12-bit"},
      {"yuv9",
       function,
       yuv(9, 0, 0),
       {},
       "unsupported bit depth 9, lumivex supports 8, 10, and 12-bit"},
      // The depth is checked before the subsampling.
      {"yuv410_16",
       function,
       yuv(16, 2, 2),
       {},
       "unsupported bit depth 16, lumivex supports 8, 10, and 12-bit"},
      {"yuv410",
       function,
       yuv(8, 2, 2),
       {},
       "unsupported chroma subsampling (subsampling_w=2, subsampling_h=2), lumivex-vs accepts "
       "YUV420, YUV422, and YUV444"},
      {"yuv440",
       function,
       yuv(10, 0, 1),
       {},
       "unsupported chroma subsampling (subsampling_w=0, subsampling_h=1), lumivex-vs accepts "
       "YUV420, YUV422, and YUV444"},
      {"variable_size",
       function,
       variable_size(),
       {},
       "clips with variable resolution are not supported"},
      {"variable_format",
       function,
       variable_format(),
       {},
       "clips with variable format are not supported, every frame must have the same format. "
       "Convert the clip to one format first, for example with "
       "`core.resize.Bicubic(clip, format=vs.YUV420P8)`"},
      // The clip is checked before the arguments.
      {"gray_before_preset",
       function,
       with({}, cfGray, stInteger, 8, 0, 0),
       {{"preset", "medium"s}},
       "GRAY clips are not supported, lumivex-vs only accepts YUV420, YUV422, and YUV444 "
       "sources." +
           kToYuv},
  };
}

std::vector<Refusal> argument_refusals() {
  return {
      {"preset",
       "NLMeans",
       k420,
       {{"preset", "medium"s}},
       "unknown preset 'medium" + kUnknownPreset},
      {"preset_nl4d",
       "NL4D",
       k420,
       {{"preset", "Turbo"s}},
       "unknown preset 'Turbo" + kUnknownPreset},
      // Shown with each NUL as a backslash and "0".
      {"preset_with_nul",
       "NLMeans",
       k420,
       {{"preset", "fa\0st"s}},
       "unknown preset 'fa\\0st" + kUnknownPreset},
      // The first invalid text in argument order is the one reported.
      {"preset_not_utf8",
       "NLMeans",
       k420,
       {{"preset", "\xff"s}, {"device", "\xc3"s}, {"accelerators", "\xfe"s}},
       "preset must be valid UTF-8"},
      {"variant_not_utf8",
       "NLMeans",
       k420,
       {{"preset", "\xff"s}, {"variant", "\xc0\xaf"s}},
       "variant must be valid UTF-8"},
      {"accelerators_not_utf8",
       "NL4D",
       k420,
       {{"accelerators", "cuda\xed\xa0\x80"s}},
       "accelerators must be valid UTF-8"},
      {"preset_before_variant",
       "NLMeans",
       k420,
       {{"variant", "best"s}, {"preset", "x"s}},
       "unknown preset 'x" + kUnknownPreset},
      {"variant",
       "NLMeans",
       k420,
       {{"variant", "Best"s}},
       "unknown variant 'Best', expected one of fast, hq"},
      {"nl4d_luma_strength",
       "NL4D",
       k420,
       {{"luma_strength", 1.0}},
       "luma_strength has no effect on nl4d, which has no NLM weighting pass to configure"},
      {"nl4d_chroma_strength",
       "NL4D",
       k420,
       {{"chroma_strength", 0.5}, {"preset", "slow"s}},
       "chroma_strength has no effect on nl4d, which has no NLM weighting pass to configure"},
      {"sigma_with_veryfast",
       "NLMeans",
       k420,
       {{"preset", "VeryFast"s}, {"sigma", 0.01}},
       "sigma has no effect on nlmeans variant=\"fast\", which has no noise measurement to pin. "
       "Set variant=\"hq\" to use sigma"},
      {"sigma_scale_with_fast",
       "NLMeans",
       k420,
       {{"variant", "FAST"s}, {"sigma_scale", 2.0}},
       "sigma_scale has no effect on nlmeans variant=\"fast\", which has no noise measurement to "
       "nudge. Set variant=\"hq\" to use sigma_scale"},
      {"negative_search_radius",
       "NLMeans",
       k420,
       {{"search_radius", int64_t{-3}}},
       "search_radius must not be negative, got -3"},
      {"channel_mode_untrimmed",
       "NLMeans",
       k420,
       {{"channel_mode", " LUMA"s}},
       "unknown channel_mode ' luma', expected one of luma, chroma, lumachroma, yuv"},
      {"channel_mode_yuv_on_420",
       "NLMeans",
       k420,
       {{"channel_mode", "YUV"s}},
       "channel_mode \"YUV\" denoises the three planes as one, which needs a 4:4:4 clip, got "
       "4:2:0. Convert the clip first, for example with "
       "`core.resize.Bicubic(clip, format=vs.YUV444P8)`, or give channel_mode=\"lumachroma\""},
      {"channel_mode_yuv_on_422",
       "NL4D",
       yuv(12, 1, 0),
       {{"channel_mode", "yuv"s}},
       "channel_mode \"yuv\" denoises the three planes as one, which needs a 4:4:4 clip, got "
       "4:2:2. Convert the clip first, for example with "
       "`core.resize.Bicubic(clip, format=vs.YUV444P12)`, or give channel_mode=\"lumachroma\""},
      {"device",
       "NLMeans",
       k420,
       {{"device", "gpu"s}},
       "invalid device 'gpu': unknown device kind 'gpu', expected default, discrete[:N], "
       "integrated[:N], virtual[:N], or cpu"},
      {"accelerators_empty",
       "NLMeans",
       k420,
       {{"accelerators", ""s}},
       "accelerators must name at least one accelerator when set"},
      {"accelerators_only_separators",
       "NL4D",
       k420,
       {{"accelerators", ",, ,"s}},
       "accelerators must name at least one accelerator when set"},
      // Names are matched ignoring case; the one refused is held as written.
      {"accelerators_trimmed_entry",
       "NLMeans",
       k420,
       {{"accelerators", " Vulkan , Metal "s}},
       "accelerators: invalid accelerator 'Metal': Matching variant not found; give a "
       "comma-separated list of cuda and vulkan"},
      {"negative_temporal_radius",
       "NLMeans",
       k420,
       {{"temporal_radius", int64_t{-1}}},
       "temporal_radius must not be negative, got -1"},
      {"huge_temporal_radius",
       "NL4D",
       k420,
       {{"temporal_radius", int64_t{4294967296}}},
       "temporal_radius must be at most 4294967295, got 4294967296"},
      {"negative_patch_radius",
       "NLMeans",
       k420,
       {{"patch_radius", int64_t{-2}}},
       "patch_radius must not be negative, got -2"},
      {"negative_spatial_radius",
       "NL4D",
       k420,
       {{"spatial_radius", int64_t{-1}}},
       "spatial_radius must not be negative, got -1"},
      {"negative_refine",
       "NL4D",
       k420,
       {{"refine", int64_t{-5}}},
       "refine must not be negative, got -5"},
      {"prefilter_external",
       "NLMeans",
       k420,
       {{"prefilter", "external"s}},
       "unknown prefilter 'external', expected `none`, `nlm[:<strength_scale>]`, or "
       "`bilateral:<sigma_s>,<sigma_r>`"},
      // The channel mode comes before the device, the device before the
      // accelerators, the accelerators before the temporal radius.
      {"channel_mode_before_device",
       "NLMeans",
       k420,
       {{"device", "gpu"s}, {"channel_mode", "rgb"s}},
       "unknown channel_mode 'rgb', expected one of luma, chroma, lumachroma, yuv"},
      {"device_before_accelerators",
       "NLMeans",
       k420,
       {{"accelerators", "metal"s}, {"device", "discrete:x"s}},
       "invalid device 'discrete:x': invalid device index 'x' in 'discrete:x'"},
      {"accelerators_before_radius",
       "NL4D",
       k420,
       {{"temporal_radius", int64_t{-1}}, {"accelerators", "opencl"s}},
       "accelerators: invalid accelerator 'opencl': Matching variant not found; give a "
       "comma-separated list of cuda and vulkan"},
  };
}

const std::string kBilateralForm =
    "bilateral takes two numbers after the colon, the spatial sigma in pixels and the range "
    "sigma on the 0 to 1 scale of the samples, as in \"bilateral:1.5,0.05\"";

// Each range refusal in the script's words: the argument as the script wrote
// it, its value, and the range or what to write instead. Where the text is
// the engine's own rule, it stays whole with the argument in front when it
// names another parameter.
std::vector<Refusal> range_refusals() {
  return {
      {"strength_zero",
       "NLMeans",
       k420,
       {{"variant", "fast"s}, {"strength", 0.0}},
       "strength must be finite and greater than 0, got 0. A strength of 0 produces an infinite "
       "Welsch normalisation factor"},
      {"luma_strength_negative",
       "NLMeans",
       k420,
       {{"luma_strength", -1.0}},
       "luma_strength: strength must be finite and greater than 0, got -1. A strength of 0 "
       "produces an infinite Welsch normalisation factor"},
      // 8-bit code values given to the variant whose strength multiplies the
      // measured noise.
      {"hq_strength_in_code_values",
       "NLMeans",
       k420,
       {{"strength", 15.0}},
       "strength=15 is too large for variant=\"hq\", whose strength multiplies the noise level "
       "it measures (defaults 0.3 to 1.0; no test clip did best above 3), while "
       "variant=\"fast\" takes 8-bit code values. For a fixed strength of 15 code values write "
       "variant=\"fast\" (or preset=\"veryfast\") with strength=15; to filter harder with "
       "\"hq\", give strength a value up to 4"},
      {"hq_chroma_strength_in_code_values",
       "NLMeans",
       k420,
       {{"preset", "slow"s}, {"chroma_strength", 4.5}},
       "chroma_strength=4.5 is too large for variant=\"hq\", whose strength multiplies the "
       "noise level it measures (defaults 0.3 to 1.0; no test clip did best above 3), while "
       "variant=\"fast\" takes 8-bit code values. For a fixed strength of 4.5 code values "
       "write variant=\"fast\" (or preset=\"veryfast\") with chroma_strength=4.5; to filter "
       "harder with \"hq\", give chroma_strength a value up to 4"},
      {"sigma_zero",
       "NLMeans",
       k420,
       {{"sigma", 0.0}},
       "sigma: hq sigma_override must be finite and in (0, 1] in normalised units, got 0"},
      {"sigma_tiny_nl4d",
       "NL4D",
       k420,
       {{"sigma", 1e-25}},
       "sigma must be at least 1e-06 (a hundredth of a 12-bit code value) and at most 1, got "
       "1e-25. sigma is the noise's standard deviation on the 0 to 1 scale of the samples: "
       "noise of 10 code values at 8 bits is 10/255"},
      {"sigma_scale",
       "NLMeans",
       k420,
       {{"sigma_scale", 20.0}},
       "sigma_scale: hq sigma_scale must be finite and in [0.1, 10.0], got 20"},
      {"temporal_radius_nlmeans",
       "NLMeans",
       k420,
       {{"temporal_radius", int64_t{9}}},
       "temporal_radius=9 exceeds the supported maximum of 8, because the ring buffer grows in "
       "step with the window size"},
      {"search_radius",
       "NLMeans",
       k420,
       {{"search_radius", int64_t{9}}},
       "search_radius=9 exceeds the supported maximum of 8. The windowed kernel's search window "
       "loop is fully unrolled, so both its compiled size and its build time grow with "
       "search_radius"},
      {"patch_radius",
       "NLMeans",
       k420,
       {{"patch_radius", int64_t{17}}},
       "patch_radius=17 exceeds the supported maximum of 16, because larger patches exhaust "
       "on-chip shared memory in the fused and windowed kernels"},
      {"patch_radius_with_nlm_prefilter",
       "NLMeans",
       k420,
       {{"prefilter", "nlm"s}, {"patch_radius", int64_t{9}}},
       "patch_radius: the nlm pilot uses the windowed spatial kernel, which supports "
       "patch_radius up to 8 (got 9)"},
      {"prefilter_nlm_not_a_number",
       "NLMeans",
       k420,
       {{"prefilter", "nlm:abc"s}},
       "prefilter \"nlm:abc\": nlm takes one number after the colon, the factor of the strength "
       "its pilot pass filters with, as in \"nlm:0.4\" (or \"nlm\" for that default)"},
      {"prefilter_nlm_zero_any_case",
       "NLMeans",
       k420,
       {{"prefilter", "NLM:0"s}},
       "prefilter \"NLM:0\": nlm pilot strength_scale must be finite and greater than 0, got 0"},
      {"prefilter_bilateral_empty_value",
       "NLMeans",
       k420,
       {{"prefilter", "bilateral:1,"s}},
       "prefilter \"bilateral:1,\": " + kBilateralForm},
      {"prefilter_bilateral_one_value",
       "NLMeans",
       k420,
       {{"prefilter", "Bilateral:1.5"s}},
       "prefilter \"Bilateral:1.5\": " + kBilateralForm},
      {"prefilter_bilateral_wide",
       "NLMeans",
       k420,
       {{"prefilter", "bilateral:12,0.1"s}},
       "prefilter \"bilateral:12,0.1\": bilateral prefilter sigma_s=12 implies a shared-memory "
       "tile radius of 24, from radius = ceil(2 * sigma_s) with a minimum of 1. That is past the "
       "supported maximum of 22, and larger radii exhaust on-chip shared memory in the bilateral "
       "kernel. Give a spatial sigma of at most 11"},
      {"temporal_radius_nl4d_zero",
       "NL4D",
       k420,
       {{"temporal_radius", int64_t{0}}},
       "temporal_radius must be 1 to 8, got 0: NL4D groups patches along the motion of the "
       "frames on either side of each frame. To filter every frame alone, use NLMeans"},
      {"temporal_radius_nl4d_nine",
       "NL4D",
       k420,
       {{"temporal_radius", int64_t{9}}},
       "temporal_radius must be 1 to 8, got 9"},
      {"lambda_ht",
       "NL4D",
       k420,
       {{"lambda_ht", 0.0}},
       "lambda_ht must be finite and greater than 0, got 0"},
      {"chroma_lambda_ht",
       "NL4D",
       k420,
       {{"chroma_lambda_ht", -1.0}},
       "chroma_lambda_ht: lambda_ht must be finite and greater than 0, got -1"},
      {"lambda_ht_scale",
       "NL4D",
       k420,
       {{"lambda_ht_scale", 20.0}},
       "lambda_ht_scale must be finite and in [0.1, 10.0], got 20"},
      {"nl4d_sigma_scale",
       "NL4D",
       k420,
       {{"sigma_scale", 0.0}},
       "sigma_scale: hq sigma_scale must be finite and in [0.1, 10.0], got 0"},
      {"spatial_radius",
       "NL4D",
       k420,
       {{"spatial_radius", int64_t{0}}},
       "spatial_radius=0 must be in 1..=16"},
      {"refine", "NL4D", k420, {{"refine", int64_t{5}}}, "refine=5 must be in 1..=4"},
      {"flat_boost",
       "NL4D",
       k420,
       {{"flat_boost", 0.5}},
       "flat_boost must be finite and in 1.0..=3.0, got 0.5"},
      {"chroma_flat_boost",
       "NL4D",
       k420,
       {{"chroma_flat_boost", 5.0}},
       "chroma_flat_boost must be finite and in 1.0..=3.0, got 5"},
      {"shadow_soften",
       "NL4D",
       k420,
       {{"shadow_soften", 0.05}},
       "shadow_soften must be finite and in 0.1..=1.0, got 0.05"},
      {"flat_texture_cut",
       "NL4D",
       k420,
       {{"flat_texture_cut", 2.0}},
       "flat_texture_cut must be finite and in 0.0..=1.0, got 2"},
  };
}

class RefusalTest : public HostTest {
 protected:
  void expect_refused(const Refusal& r) {
    SCOPED_TRACE(r.name);
    const std::string error = call_error(core(), plugin(), r.function, r.clip, r.args);
    EXPECT_EQ(error, "Error in Filter::create() of "s + r.function + ": " + r.message);
  }
};

TEST_F(RefusalTest, ClipsOutsideIntegerYuvOfConstantShape) {
  for (const char* function : {"NLMeans", "NL4D"}) {
    for (const auto& r : clip_refusals(function)) expect_refused(r);
  }
}

TEST_F(RefusalTest, ArgumentsInTheOrderTheyAreChecked) {
  for (const auto& r : argument_refusals()) expect_refused(r);
}

// No refusal a script can see speaks of the engine's types or of a command
// line's flags.
TEST_F(RefusalTest, RangesInTheScriptsWords) {
  for (const auto& r : range_refusals()) {
    expect_refused(r);
    EXPECT_EQ(r.message.find("::"), std::string::npos) << r.name;
    EXPECT_EQ(r.message.find("--"), std::string::npos) << r.name;
  }
}

// A refused creation releases the clip it was given, whichever step refused.
TEST_F(RefusalTest, RefusedCreationsReleaseTheClip) {
  const int before = sources_alive();
  EXPECT_NE(call_error(core(), plugin(), "NLMeans", k420, {{"preset", "\xff"s}}), "");
  EXPECT_NE(call_error(core(), plugin(), "NLMeans", k420, {{"preset", "x"s}}), "");
  EXPECT_NE(call_error(core(), plugin(), "NL4D", variable_size(), {}), "");
  EXPECT_NE(call_error(core(), plugin(), "NL4D", yuv(16, 1, 1), {}), "");
  EXPECT_EQ(sources_alive(), before) << "a refused creation kept its source clip";
}

}  // namespace
}  // namespace lumivex::test::host
