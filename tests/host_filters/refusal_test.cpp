// Filter creation refused: a table of (function, clip, arguments) and the
// exact text the host reports. None of these needs a GPU: every refusal here
// comes before the streams are built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_fixture.hpp"
#include "test_clip.hpp"

namespace lumivex::test::host {
namespace {

using namespace std::string_literals;

// One row of a table: creating `function` on `clip` with `args` must fail with `message`. The name
// only labels the row in a failure trace, while the function name is also part of the expected
// error text.
struct Refusal {
  const char* name;
  const char* function;
  ClipSpec clip;
  Args args;
  std::string message;  // after "Error in Filter::create() of <function>: "
};

// Works on its own copy of the spec, so a row can pass `{}` and override just the format fields.
// The gray, RGB and float rows need it because `yuv` takes only a depth and the two subsampling
// values.
ClipSpec with(ClipSpec spec, int family, int sample_type, int bits, int ss_w, int ss_h) {
  spec.color_family = family;
  spec.sample_type = sample_type;
  spec.bits = bits;
  spec.ss_w = ss_w;
  spec.ss_h = ss_h;
  return spec;
}

// The other fields keep their defaults, so the flag is the one thing this clip sets.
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

// 8-bit 4:2:0, which passes the clip checks, so a refusal in the argument rows comes from the
// arguments. Its subsampled chroma is also what makes channel_mode yuv fail on it.
const ClipSpec k420 = yuv(8, 1, 1);
// Starts with a space because it is appended to a finished sentence. It has to be a std::string,
// since two string literals cannot be joined with `+`.
const std::string kToYuv =
    " Convert the input to YUV first, for example with `ffmpeg -pix_fmt yuv420p`";
// Starts with the quote that closes the rejected name, so a row supplies the text only up to that
// name, as in "unknown preset 'medium".
const std::string kUnknownPreset = "', expected one of veryfast, fast, base, slow, veryslow";

// Takes the function name because both filters must refuse these clips with the same text. Rows
// with two faults pin the order of the checks: the 32-bit float YUV clip is refused for its sample
// type and not its depth, and the 16-bit clip with subsampling 2,2 for its depth. Reordering the
// checks changes which message the user sees.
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

// Rows with several bad arguments pin which one is reported, whatever order they are written in.
// Invalid UTF-8 in variant is reported ahead of preset, but for unknown names preset comes ahead
// of variant. Text handling differs by argument: " LUMA" is lower-cased but not trimmed,
// accelerator entries are trimmed but case-sensitive, and a rejected preset or variant is echoed
// as typed. 4294967296 is 2^32, one past the largest accepted temporal radius. The `s` suffix
// matters for "fa\0st": a plain C string would end at the NUL.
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
       "--channel-mode yuv requires a YUV444 source, got Yuv420. Convert the input first, for "
       "example with `ffmpeg -pix_fmt yuv444p`"},
      {"channel_mode_yuv_on_422",
       "NL4D",
       yuv(12, 1, 0),
       {{"channel_mode", "yuv"s}},
       "--channel-mode yuv requires a YUV444 source, got Yuv422. Convert the input first, for "
       "example with `ffmpeg -pix_fmt yuv444p`"},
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
      {"accelerators_case",
       "NLMeans",
       k420,
       {{"accelerators", "CUDA"s}},
       "invalid accelerator 'CUDA': Matching variant not found"},
      {"accelerators_trimmed_entry",
       "NLMeans",
       k420,
       {{"accelerators", " vulkan , metal "s}},
       "invalid accelerator 'metal': Matching variant not found"},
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
       "invalid accelerator 'opencl': Matching variant not found"},
  };
}

class RefusalTest : public HostTest {
 protected:
  void expect_refused(const Refusal& r) {
    // Adds the row's name to a failure, which would otherwise point at the same line for every
    // row. The check below does not abort, so the remaining rows still run.
    SCOPED_TRACE(r.name);
    const std::string error = call_error(core(), plugin(), r.function, r.clip, r.args);
    // The whole text is compared, so rewording a message in the filters means changing its row
    // here. The `s` suffix makes the left side a std::string; adding the `const char*` function
    // name to a bare literal would not compile.
    EXPECT_EQ(error, "Error in Filter::create() of "s + r.function + ": " + r.message);
  }
};

TEST_F(RefusalTest, ClipsOutsideIntegerYuvOfConstantShape) {
  // The 12 clip rows run once per filter, 24 creations in total, so a clip check changed for only
  // one filter fails here.
  for (const char* function : {"NLMeans", "NL4D"}) {
    for (const auto& r : clip_refusals(function)) expect_refused(r);
  }
}

TEST_F(RefusalTest, ArgumentsInTheOrderTheyAreChecked) {
  // These rows name their own filter, because the arguments differ in meaning: luma_strength is
  // refused on NL4D for having no effect there, and the sigma rows apply to the fast variant of
  // NLMeans.
  for (const auto& r : argument_refusals()) expect_refused(r);
}

// A refused creation releases the clip it was given, whichever step refused.
TEST_F(RefusalTest, RefusedCreationsReleaseTheClip) {
  // Comparing with a count taken beforehand, and not with zero, keeps sources that are already
  // alive from affecting the result.
  const int before = sources_alive();
  // The four calls stop at different checks: invalid UTF-8, an unknown preset, variable size and
  // bit depth. Only the fact of a refusal is tested here, since a creation that succeeded could
  // rightly hold its clip; the exact texts are left to the tables. A new early return in filter
  // creation deserves a call here too.
  EXPECT_NE(call_error(core(), plugin(), "NLMeans", k420, {{"preset", "\xff"s}}), "");
  EXPECT_NE(call_error(core(), plugin(), "NLMeans", k420, {{"preset", "x"s}}), "");
  EXPECT_NE(call_error(core(), plugin(), "NL4D", variable_size(), {}), "");
  EXPECT_NE(call_error(core(), plugin(), "NL4D", yuv(16, 1, 1), {}), "");
  EXPECT_EQ(sources_alive(), before) << "a refused creation kept its source clip";
}

}  // namespace
}  // namespace lumivex::test::host
