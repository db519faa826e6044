// Filter creation refused: a table of (function, clip, arguments), the exact
// text the host reports, and what the text tells the script to write
// instead, pasted into the same call, which is then created. Every refusal
// names the argument and its value as the script wrote them (cut when
// long), puts the engine's own rule first where there is one, and names
// nothing of the engine's inside (its types, its kernels, the tools' flags).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "arguments.hpp"
#include "filter_kind.hpp"
#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/script_words.hpp"
#include "lumivex-vs/test_clip.hpp"
#include "lumivex/core/frame/layout.hpp"
#include "params.hpp"
#include "raw_params.hpp"

namespace lumivex::test::filters {
namespace {

using namespace std::string_literals;

// One call that must be refused, with the text it must give. The rows fill the fields by position,
// so their order matters, and a row that stops after the message leaves the replacement empty:
// expect_refused then compares texts and creates nothing.
struct Refusal {
  // Shown in failure output through SCOPED_TRACE and used for nothing else.
  const char* name;
  // Passed to the call, put into the expected prefix, and compared with filter_name when the
  // numeric arguments are checked for missing rows.
  const char* function;
  ClipSpec clip;
  // The order within the list is the script's, not the order of checking: preset_before_variant
  // gives variant first and still expects the preset to be reported. The names here are also what
  // EveryNumberOfEachFilterHasItsRangeRefusal searches for.
  Args args;
  // expect_refused puts the prefix in front itself, so a row that repeated it would never match.
  std::string message;  // after "Error in Filter::create() of <function>: "
  // What the message says to write, when one thing is (the message holds
  // it word for word); the call runs with it.
  std::optional<Replacement> replacement = std::nullopt;
};

// Takes its spec by value, so the caller's is left alone and what is not set here, such as the
// size, stays as it was. The family and the sample type are both plain ints holding VapourSynth
// constants: swapping them would still compile.
ClipSpec with(ClipSpec spec, int family, int sample_type, int bits, int ss_w, int ss_h) {
  spec.color_family = family;
  spec.sample_type = sample_type;
  spec.bits = bits;
  spec.ss_w = ss_w;
  spec.ss_h = ss_h;
  return spec;
}

// The other fields keep their defaults, so the changing size is what sets this clip apart and its
// own message is the one expected.
ClipSpec variable_size() {
  ClipSpec spec;
  spec.variable_size = true;
  return spec;
}

// Kept apart from variable_size so that each flag is met alone and reaches its own message; no row
// sets both.
ClipSpec variable_format() {
  ClipSpec spec;
  spec.variable_format = true;
  return spec;
}

// The 8-bit 4:2:0 clip that most argument rows use, so that the argument and not the clip is what
// gets refused. sized() starts from a copy of it.
const ClipSpec k420 = yuv(8, 1, 1);
// Opens with a space, to follow a finished sentence, and ends inside an open backquote. Each row
// appends the script line and closes the backquote itself.
const std::string kToYuv =
    " Convert the input to YUV first, for example with `ffmpeg -pix_fmt yuv420p`, or in the "
    "script with `";
// Starts with the quote that closes the refused value, so a row writes "unknown preset 'medium"
// and adds this. It has no full stop at the end; the rows begin what follows with one.
const std::string kUnknownPreset = "', expected one of veryfast, fast, base, slow, veryslow";
// The call after a resize line: "fast" at a strength, so a clip resized to
// 1080p builds quickly.
const Args kQuick = {{"preset", "veryfast"s}, {"strength", 15.0}};

// Gives a whole script statement to run before the call, where other rows give an argument of the
// call. resize("width=16, height=16") gives "clip = core.resize.Bicubic(clip, width=16,
// height=16)". expect_refused looks for that text in the message character by character, so spaces
// and quotes count.
Replacement resize(const std::string& arguments) {
  return {"clip = core.resize.Bicubic(clip, " + arguments + ")"};
}

// The conversions are the same for both filters; NLMeans runs them.
std::vector<Refusal> clip_refusals(const char* function) {
  // The string_view makes this a comparison of characters; two const char* would be compared by
  // address.
  const bool nlmeans = std::string_view(function) == "NLMeans";
  // NL4D gets no arguments, since its rows build nothing after the refusal. For the refusal itself
  // the arguments do not matter: gray_before_preset shows that the clip is judged first.
  const Args quick = nlmeans ? kQuick : Args{};
  // Gives NL4D rows no replacement, so their text is still compared in full while the resize runs
  // once, under NLMeans. The return type has to be written out: nullopt and a Replacement are
  // different types, and the lambda could not deduce one from both.
  const auto pasted = [&](const std::string& arguments) -> std::optional<Replacement> {
    if (!nlmeans) return std::nullopt;
    return resize(arguments);
  };
  // The format suggested stays as near the clip as the filters allow. Depth 9 goes up to 10, 16
  // comes down to 12, float becomes 10 and 8 stays 8. 4:4:4 YUV keeps its subsampling, while
  // 4:1:0, 4:4:0, gray and RGB are sent to 4:2:0. A row for a new format should follow the same
  // pattern, or its text will not match.
  std::vector<Refusal> rows = {
      {"gray", function, with({}, cfGray, stInteger, 8, 0, 0), quick,
       "GRAY clips are not supported, lumivex-vs only accepts YUV420, YUV422, and YUV444 "
       "sources." +
           kToYuv + "clip = core.resize.Bicubic(clip, format=vs.YUV420P8)` before this call",
       pasted("format=vs.YUV420P8")},
      {"rgb", function, with({}, cfRGB, stInteger, 8, 0, 0), quick,
       "RGB clips are not supported, lumivex's channel distance weights are calibrated for YUV." +
           kToYuv +
           "clip = core.resize.Bicubic(clip, format=vs.YUV420P8, matrix_s=\"709\")` before this "
           "call (matrix_s=\"170m\" for standard definition)",
       pasted("format=vs.YUV420P8, matrix_s=\"709\"")},
      // The colour family is checked before the sample type.
      {"rgb_float", function, with({}, cfRGB, stFloat, 32, 0, 0), quick,
       "RGB clips are not supported, lumivex's channel distance weights are calibrated for YUV." +
           kToYuv +
           "clip = core.resize.Bicubic(clip, format=vs.YUV420P10, matrix_s=\"709\")` before this "
           "call (matrix_s=\"170m\" for standard definition)",
       pasted("format=vs.YUV420P10, matrix_s=\"709\"")},
      {"yuv_float", function, with({}, cfYUV, stFloat, 32, 0, 0), quick,
       "float sample types are not supported, lumivex expects integer YUV samples. Convert to an "
       "integer format first, for example with `ffmpeg -pix_fmt yuv420p`, or in the script with "
       "`clip = core.resize.Bicubic(clip, format=vs.YUV444P10)` before this call",
       pasted("format=vs.YUV444P10")},
      {"yuv16", function, yuv(16, 1, 1), quick,
       "unsupported bit depth 16, lumivex supports 8, 10, and 12-bit. Convert it in the script "
       "with `clip = core.resize.Bicubic(clip, format=vs.YUV420P12)` before this call",
       pasted("format=vs.YUV420P12")},
      {"yuv9",
       function,
       yuv(9, 0, 0),
       {},
       "unsupported bit depth 9, lumivex supports 8, 10, and 12-bit. Convert it in the script "
       "with `clip = core.resize.Bicubic(clip, format=vs.YUV444P10)` before this call"},
      // The depth is checked before the subsampling; the conversion mends
      // both.
      {"yuv410_16", function, yuv(16, 2, 2), quick,
       "unsupported bit depth 16, lumivex supports 8, 10, and 12-bit. Convert it in the script "
       "with `clip = core.resize.Bicubic(clip, format=vs.YUV420P12)` before this call",
       pasted("format=vs.YUV420P12")},
      {"yuv410",
       function,
       yuv(8, 2, 2),
       {},
       "unsupported chroma subsampling (subsampling_w=2, subsampling_h=2), lumivex-vs accepts "
       "YUV420, YUV422, and YUV444. Convert it in the script with "
       "`clip = core.resize.Bicubic(clip, format=vs.YUV420P8)` before this call"},
      {"yuv440", function, yuv(10, 0, 1), quick,
       "unsupported chroma subsampling (subsampling_w=0, subsampling_h=1), lumivex-vs accepts "
       "YUV420, YUV422, and YUV444. Convert it in the script with "
       "`clip = core.resize.Bicubic(clip, format=vs.YUV420P10)` before this call",
       pasted("format=vs.YUV420P10")},
      {"variable_size", function, variable_size(), quick,
       "clips with variable resolution are not supported. Give every frame one size first, for "
       "example with `clip = core.resize.Bicubic(clip, width=1920, height=1080)` before this "
       "call",
       pasted("width=1920, height=1080")},
      {"variable_format", function, variable_format(), quick,
       "clips with variable format are not supported, every frame must have the same format. "
       "Convert the clip to one format first, for example with "
       "`clip = core.resize.Bicubic(clip, format=vs.YUV420P8)` before this call",
       pasted("format=vs.YUV420P8")},
      // The clip is checked before the arguments.
      {"gray_before_preset",
       function,
       with({}, cfGray, stInteger, 8, 0, 0),
       {{"preset", "medium"s}},
       "GRAY clips are not supported, lumivex-vs only accepts YUV420, YUV422, and YUV444 "
       "sources." +
           kToYuv + "clip = core.resize.Bicubic(clip, format=vs.YUV420P8)` before this call"},
  };
  return rows;
}

// Starts from k420, so the chroma planes have half the width and half the height: sized(12, 12)
// has 6x6 chroma. The sizes passed are even, which 4:2:0 needs for whole chroma samples.
ClipSpec sized(int width, int height) {
  ClipSpec spec = k420;
  spec.width = width;
  spec.height = height;
  return spec;
}

// Frames below a filter's smallest planes: NL4D's own minimum first, and the
// smallest clip of the subsampling that the filter takes.
std::vector<Refusal> size_refusals() {
  // The common end of both NL4D messages. The 16x16 follows from the 8x8 minimum and 4:2:0: chroma
  // is halved each way, so luma has to be twice 8. In the same way NLMeans asks for 6x6 to get
  // chroma of 3x3.
  const std::string nl4d_advice =
      "NL4D takes planes of at least 8x8, a clip of this subsampling of at least 16x16: enlarge "
      "it first, for example with `clip = core.resize.Bicubic(clip, width=16, height=16)` before "
      "this call, or use NLMeans, which takes planes from 3x3";
  // The rows differ in which plane is too small. At 2x2 luma itself is below 8x8, so the rule is
  // quoted for the frame. At 12x12 luma passes and the 6x6 chroma does not, so the message first
  // says which planes it means. For NLMeans, 4x4 luma passes the 3x3 minimum and 2x2 chroma fails
  // it.
  return {
      {"nl4d_2x2",
       "NL4D",
       sized(2, 2),
       {},
       "frame dimensions 2x2 must be at least 8x8 for the collaborative filter's patch grid. " +
           nl4d_advice,
       resize("width=16, height=16")},
      {"nl4d_chroma_of_12x12",
       "NL4D",
       sized(12, 12),
       {},
       "the chroma planes of this 12x12 4:2:0 clip are 6x6: frame dimensions 6x6 must be at "
       "least 8x8 for the collaborative filter's patch grid. " +
           nl4d_advice},
      {"nlmeans_chroma_of_4x4", "NLMeans", sized(4, 4), kQuick,
       "the chroma planes of this 4x4 4:2:0 clip are 2x2: frame dimensions 2x2 are below the "
       "supported minimum of 3x3, because the noise estimate needs at least one interior pixel. "
       "NLMeans takes planes of at least 3x3, a clip of this subsampling of at least 6x6: enlarge "
       "it first, for example with `clip = core.resize.Bicubic(clip, width=6, height=6)` before "
       "this call",
       resize("width=6, height=6")},
  };
}

// Rows with two or more bad arguments pin the order of the checks. Invalid UTF-8 is reported
// before unknown names, and there variant comes before preset. Among unknown names it is the other
// way round: preset comes before variant. Reordering the checks in the filter changes which
// message a script sees, and these rows fail.
std::vector<Refusal> argument_refusals() {
  // Far past the 64 characters a message shows, so the row sees both the cut and the full length,
  // "... (5000 characters)".
  const std::string long_preset(5000, 'x');
  // The s suffix matters in preset_with_nul: it keeps the bytes after the NUL, where a plain C
  // string would end at "fa". The huge radii have zeros in their low 32 bits (4294967296 is 2 to
  // the 32nd, the other 2 to the 40th). Narrowed too early, both would turn into 0, which NLMeans
  // accepts as a search_radius. A negative value is answered without its sign where that is in
  // range, -3 with 3, but refine=-5 with 1, because 5 is past the maximum of 4.
  return {
      {"preset",
       "NLMeans",
       k420,
       {{"preset", "medium"s}},
       "unknown preset 'medium" + kUnknownPreset +
           ". Write one of them, as in preset=\"base\" (the default), or leave preset out",
       Replacement{"preset=\"base\""}},
      {"preset_nl4d",
       "NL4D",
       k420,
       {{"preset", "Turbo"s}},
       "unknown preset 'Turbo" + kUnknownPreset +
           ". Write one of them, as in preset=\"base\" (the default), or leave preset out"},
      // A long value is cut, with its length.
      {"preset_long",
       "NLMeans",
       k420,
       {{"preset", long_preset}},
       "unknown preset '" + std::string(64, 'x') + "... (5000 characters)" + kUnknownPreset +
           ". Write one of them, as in preset=\"base\" (the default), or leave preset out"},
      // Shown with each NUL as a backslash and "0".
      {"preset_with_nul",
       "NLMeans",
       k420,
       {{"preset", "fa\0st"s}},
       "unknown preset 'fa\\0st" + kUnknownPreset +
           ". Write one of them, as in preset=\"base\" (the default), or leave preset out"},
      // The first invalid text in argument order is the one reported.
      {"preset_not_utf8",
       "NLMeans",
       k420,
       {{"preset", "\xff"s}, {"device", "\xc3"s}, {"accelerators", "\xfe"s}},
       "preset must be valid UTF-8, got preset=\"\\xff\". Write it in UTF-8, as in "
       "preset=\"base\""},
      {"variant_not_utf8",
       "NLMeans",
       k420,
       {{"preset", "\xff"s}, {"variant", "\xc0\xaf"s}},
       "variant must be valid UTF-8, got variant=\"\\xc0\\xaf\". Write it in UTF-8, as in "
       "variant=\"hq\""},
      {"accelerators_not_utf8",
       "NL4D",
       k420,
       {{"accelerators", "cuda\xed\xa0\x80"s}},
       "accelerators must be valid UTF-8, got accelerators=\"cuda\\xed\\xa0\\x80\". Write it in "
       "UTF-8, as in accelerators=\"vulkan\"",
       Replacement{"accelerators=\"vulkan\""}},
      {"preset_before_variant",
       "NLMeans",
       k420,
       {{"variant", "best"s}, {"preset", "x"s}},
       "unknown preset 'x" + kUnknownPreset +
           ". Write one of them, as in preset=\"base\" (the default), or leave preset out"},
      {"variant",
       "NLMeans",
       k420,
       {{"variant", "Best"s}},
       "unknown variant 'Best', expected one of fast, hq. Write variant=\"hq\" (it measures the "
       "noise) or variant=\"fast\"",
       Replacement{"variant=\"hq\""}},
      {"nl4d_luma_strength",
       "NL4D",
       k420,
       {{"luma_strength", 1.0}},
       "luma_strength has no effect on nl4d, which has no NLM weighting pass to configure. "
       "Remove luma_strength=1; NL4D's strength of the luma plane is luma_lambda_ht, its hard "
       "threshold (default 4.158, higher removes more noise), as in luma_lambda_ht=5",
       Replacement{"luma_lambda_ht=5", {"luma_strength"}}},
      {"nl4d_chroma_strength",
       "NL4D",
       k420,
       {{"chroma_strength", 0.5}, {"preset", "slow"s}},
       "chroma_strength has no effect on nl4d, which has no NLM weighting pass to configure. "
       "Remove chroma_strength=0.5; NL4D's strength of the chroma planes is chroma_lambda_ht, its "
       "hard threshold (default 3.234, higher removes more noise), as in chroma_lambda_ht=4"},
      {"sigma_with_veryfast",
       "NLMeans",
       k420,
       {{"preset", "VeryFast"s}, {"sigma", 0.01}},
       "sigma has no effect on nlmeans variant=\"fast\", which has no noise measurement to pin. "
       "Set variant=\"hq\" to use sigma, or remove sigma=0.01",
       Replacement{"variant=\"hq\""}},
      {"sigma_scale_with_fast",
       "NLMeans",
       k420,
       {{"variant", "FAST"s}, {"sigma_scale", 2.0}},
       "sigma_scale has no effect on nlmeans variant=\"fast\", which has no noise measurement to "
       "nudge. Set variant=\"hq\" to use sigma_scale, or remove sigma_scale=2"},
      // A sign most likely typed by mistake: the value without it.
      {"negative_search_radius",
       "NLMeans",
       k420,
       {{"search_radius", int64_t{-3}}},
       "search_radius must not be negative, got -3. Give search_radius from 0 to 8, as in "
       "search_radius=3",
       Replacement{"search_radius=3"}},
      // The lower-cased text the match was made on, then the text as written.
      {"channel_mode_untrimmed",
       "NLMeans",
       k420,
       {{"channel_mode", " LUMA"s}},
       "unknown channel_mode ' luma', expected one of luma, chroma, lumachroma, yuv. In place of "
       "channel_mode=\" LUMA\" write one of them, as in channel_mode=\"lumachroma\" (the default: "
       "luma and chroma)"},
      {"channel_mode_as_written",
       "NL4D",
       k420,
       {{"channel_mode", "BASE"s}},
       "unknown channel_mode 'base', expected one of luma, chroma, lumachroma, yuv. In place of "
       "channel_mode=\"BASE\" write one of them, as in channel_mode=\"lumachroma\" (the default: "
       "luma and chroma)",
       Replacement{"channel_mode=\"lumachroma\""}},
      {"channel_mode_yuv_on_420",
       "NLMeans",
       k420,
       {{"channel_mode", "YUV"s}},
       "channel_mode=\"YUV\" denoises the three planes as one, which needs a 4:4:4 clip, got "
       "4:2:0. Convert the clip first, for example with "
       "`clip = core.resize.Bicubic(clip, format=vs.YUV444P8)`, or give "
       "channel_mode=\"lumachroma\"",
       resize("format=vs.YUV444P8")},
      {"channel_mode_yuv_on_422",
       "NL4D",
       yuv(12, 1, 0),
       {{"channel_mode", "yuv"s}},
       "channel_mode=\"yuv\" denoises the three planes as one, which needs a 4:4:4 clip, got "
       "4:2:2. Convert the clip first, for example with "
       "`clip = core.resize.Bicubic(clip, format=vs.YUV444P12)`, or give "
       "channel_mode=\"lumachroma\""},
      {"device",
       "NLMeans",
       k420,
       {{"device", "gpu"s}},
       "invalid device 'gpu': unknown device kind 'gpu', expected default, discrete[:N], "
       "integrated[:N], virtual[:N], or cpu. Write device=\"default\" (the best device this "
       "machine has) or device=\"cpu\", or leave device out",
       Replacement{"device=\"default\""}},
      {"device_long",
       "NL4D",
       k420,
       {{"device", std::string(5000, 'g')}},
       "invalid device '" + std::string(64, 'g') + "... (5000 characters)': unknown device kind '" +
           std::string(64, 'g') +
           "... (5000 characters)', expected default, discrete[:N], integrated[:N], "
           "virtual[:N], or cpu. Write device=\"default\" (the best device this machine has) or "
           "device=\"cpu\", or leave device out"},
      {"accelerators_empty",
       "NLMeans",
       k420,
       {{"accelerators", ""s}},
       "accelerators must name at least one accelerator when set, got accelerators=\"\". Write "
       "accelerators=\"vulkan\", or leave accelerators out for \"cuda,vulkan\"",
       Replacement{"accelerators=\"vulkan\""}},
      {"accelerators_only_separators",
       "NL4D",
       k420,
       {{"accelerators", ",, ,"s}},
       "accelerators must name at least one accelerator when set, got accelerators=\",, ,\". "
       "Write accelerators=\"vulkan\", or leave accelerators out for \"cuda,vulkan\""},
      // Names are matched ignoring case; the one refused is held as written.
      {"accelerators_trimmed_entry",
       "NLMeans",
       k420,
       {{"accelerators", " Vulkan , Metal "s}},
       "invalid accelerator 'Metal': Matching variant not found. accelerators=\" Vulkan , Metal "
       "\" takes a comma-separated list of cuda and vulkan, as in accelerators=\"cuda,vulkan\" "
       "(the default)",
       Replacement{"accelerators=\"cuda,vulkan\""}},
      {"negative_temporal_radius",
       "NLMeans",
       k420,
       {{"temporal_radius", int64_t{-1}}},
       "temporal_radius must not be negative, got -1. Give temporal_radius from 0 to 8, as in "
       "temporal_radius=1",
       Replacement{"temporal_radius=1"}},
      // Past the engine's 32 bits: the real range, not 32 bits'.
      {"huge_temporal_radius",
       "NL4D",
       k420,
       {{"temporal_radius", int64_t{4294967296}}},
       "temporal_radius=4294967296 must be in 1..=8. Give temporal_radius from 1 to 8, as in "
       "temporal_radius=8"},
      {"huge_search_radius",
       "NLMeans",
       k420,
       {{"search_radius", int64_t{1} << 40}},
       "search_radius=1099511627776 exceeds the supported maximum of 8. The windowed kernel's "
       "search window loop is fully unrolled, so both its compiled size and its build time grow "
       "with search_radius. Give search_radius from 0 to 8, as in search_radius=8"},
      {"negative_patch_radius",
       "NLMeans",
       k420,
       {{"patch_radius", int64_t{-2}}},
       "patch_radius must not be negative, got -2. Give patch_radius from 0 to 16, as in "
       "patch_radius=2"},
      {"negative_spatial_radius",
       "NL4D",
       k420,
       {{"spatial_radius", int64_t{-1}}},
       "spatial_radius must not be negative, got -1. Give spatial_radius from 1 to 16, as in "
       "spatial_radius=1"},
      {"negative_refine",
       "NL4D",
       k420,
       {{"refine", int64_t{-5}}},
       "refine must not be negative, got -5. Give refine from 1 to 4, as in refine=1"},
      {"prefilter_external",
       "NLMeans",
       k420,
       {{"prefilter", "external"s}},
       "unknown prefilter 'external', expected `none`, `nlm[:<strength_scale>]`, or "
       "`bilateral:<sigma_s>,<sigma_r>`. In place of prefilter=\"external\" write one of them, as "
       "in prefilter=\"bilateral:1.5,0.05\", or leave prefilter out",
       Replacement{"prefilter=\"bilateral:1.5,0.05\""}},
      // The channel mode comes before the device, the device before the
      // accelerators, the accelerators before the temporal radius.
      {"channel_mode_before_device",
       "NLMeans",
       k420,
       {{"device", "gpu"s}, {"channel_mode", "rgb"s}},
       "unknown channel_mode 'rgb', expected one of luma, chroma, lumachroma, yuv. In place of "
       "channel_mode=\"rgb\" write one of them, as in channel_mode=\"lumachroma\" (the default: "
       "luma and chroma)"},
      {"device_before_accelerators",
       "NLMeans",
       k420,
       {{"accelerators", "metal"s}, {"device", "discrete:x"s}},
       "invalid device 'discrete:x': invalid device index 'x' in 'discrete:x'. Write "
       "device=\"default\" (the best device this machine has) or device=\"cpu\", or leave device "
       "out"},
      {"accelerators_before_radius",
       "NL4D",
       k420,
       {{"temporal_radius", int64_t{-1}}, {"accelerators", "opencl"s}},
       "invalid accelerator 'opencl': Matching variant not found. accelerators=\"opencl\" takes a "
       "comma-separated list of cuda and vulkan, as in accelerators=\"cuda,vulkan\" (the "
       "default)"},
  };
}

// Shared by a value left empty ("bilateral:1,") and a value left out ("Bilateral:1.5"), which must
// read the same after the echoed argument. The echo keeps the script's capitals; this form is in
// lower case.
const std::string kBilateralForm =
    "bilateral takes two numbers after the colon, the spatial sigma in pixels and the range "
    "sigma on the 0 to 1 scale of the samples, as in prefilter=\"bilateral:1.5,0.05\"";
// Follows directly on the refused value, so it opens with the full stop and closes with a space:
// "got 0" + kWelsch + "strength=0 is in 8-bit code values". The sentence is the same for any
// refused strength, and so also stands after 1e+300 and -1.
const std::string kWelsch = ". A strength of 0 produces an infinite Welsch normalisation factor. ";
// Opens with a space and ends without a full stop, so each row goes on with a comma and its own
// advice. The fraction in that advice has the largest code value of the clip's depth below the
// line: 10/255 at 8 bits, 40/1023 at 10 bits.
const std::string kSigmaScale =
    " sigma is the noise's standard deviation on the 0 to 1 scale of the samples";

// Each range refusal: the engine's rule whole and first, with the value as
// the script wrote it, then the range or what to write instead.
std::vector<Refusal> range_refusals() {
  // Many rows sit one step outside the range (9 against 8, 17 against 16, 5 against 4), and where
  // both ends are limited the advice names the nearer one: sigma_scale=20 gets 10, and 0 gets 0.1.
  // For the bilateral prefilter the limit is on a derived radius: a sigma of 12 gives ceil(2 * 12)
  // = 24, past 22, while 11 gives exactly 22. The list is also read by
  // EveryNumberOfEachFilterHasItsRangeRefusal, so taking out the last row of an argument for one
  // filter makes that test fail.
  return {
      {"strength_zero",
       "NLMeans",
       k420,
       {{"variant", "fast"s}, {"strength", 0.0}},
       "strength must be finite and greater than 0, got 0" + kWelsch +
           "strength=0 is in 8-bit code values: give it above 0, about 1.2 times the "
           "noise's standard deviation spatially and about 0.9 times with neighbour frames, as "
           "in strength=12 for noise of about 10 spatially",
       Replacement{"strength=12"}},
      // Echoed as written, not as the 32-bit float (inf) the engine holds.
      {"strength_huge",
       "NLMeans",
       k420,
       {{"preset", "veryfast"s}, {"strength", 1e300}},
       "strength must be finite and greater than 0, got 1e+300" + kWelsch +
           "strength=1e+300 is in 8-bit code values: give it above 0, about 1.2 times the "
           "noise's standard deviation spatially and about 0.9 times with neighbour frames, as "
           "in strength=12 for noise of about 10 spatially",
       Replacement{"strength=12"}},
      {"luma_strength_negative",
       "NLMeans",
       k420,
       {{"luma_strength", -1.0}},
       "strength must be finite and greater than 0, got -1" + kWelsch +
           "luma_strength=-1 multiplies the noise level the filter measures: give it above 0, as "
           "in luma_strength=1, or leave it out for the default",
       Replacement{"luma_strength=1"}},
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
       "\"hq\", give strength a value up to 4",
       Replacement{"variant=\"fast\""}},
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
       "hq sigma_override must be finite and in (0, 1] in normalised units, got 0." + kSigmaScale +
           ", as in sigma=10/255 for noise of 10 code values at 8 bits; leave sigma out to have "
           "the noise measured",
       Replacement{"sigma=10/255"}},
      // Code values where the 0 to 1 scale is meant.
      {"sigma_in_code_values_nl4d",
       "NL4D",
       k420,
       {{"sigma", 10.0}},
       "hq sigma_override must be finite and in (0, 1] in normalised units, got 10." + kSigmaScale +
           ", and sigma=10 is more than full scale: for noise of 10 code values at 8 bits write "
           "sigma=10/255",
       Replacement{"sigma=10/255"}},
      {"sigma_in_code_values_10_bits",
       "NLMeans",
       yuv(10, 1, 1),
       {{"sigma", 40.0}},
       "hq sigma_override must be finite and in (0, 1] in normalised units, got 40." + kSigmaScale +
           ", and sigma=40 is more than full scale: for noise of 40 code values at 10 bits write "
           "sigma=40/1023",
       Replacement{"sigma=40/1023"}},
      {"sigma_tiny_nl4d",
       "NL4D",
       k420,
       {{"sigma", 1e-25}},
       "sigma must be at least 1e-06 (a hundredth of a 12-bit code value) and at most 1, got "
       "1e-25. sigma is the noise's standard deviation on the 0 to 1 scale of the samples: "
       "noise of 10 code values at 8 bits is sigma=10/255"},
      {"sigma_scale",
       "NLMeans",
       k420,
       {{"sigma_scale", 20.0}},
       "hq sigma_scale must be finite and in [0.1, 10.0], got 20. sigma_scale=20 multiplies the "
       "measured noise level. Give sigma_scale from 0.1 to 10, as in sigma_scale=10",
       Replacement{"sigma_scale=10"}},
      {"temporal_radius_nlmeans",
       "NLMeans",
       k420,
       {{"temporal_radius", int64_t{9}}},
       "temporal_radius=9 exceeds the supported maximum of 8, because the ring buffer grows in "
       "step with the window size. Give temporal_radius from 0 to 8, as in temporal_radius=8",
       Replacement{"temporal_radius=8"}},
      {"search_radius",
       "NLMeans",
       k420,
       {{"search_radius", int64_t{9}}},
       "search_radius=9 exceeds the supported maximum of 8. The windowed kernel's search window "
       "loop is fully unrolled, so both its compiled size and its build time grow with "
       "search_radius. Give search_radius from 0 to 8, as in search_radius=8"},
      {"patch_radius",
       "NLMeans",
       k420,
       {{"patch_radius", int64_t{17}}},
       "patch_radius=17 exceeds the supported maximum of 16, because larger patches exhaust "
       "on-chip shared memory in the fused and windowed kernels. Give patch_radius from 0 to 16, "
       "as in patch_radius=16"},
      {"patch_radius_with_nlm_prefilter",
       "NLMeans",
       k420,
       {{"prefilter", "nlm"s}, {"patch_radius", int64_t{9}}},
       "the nlm pilot uses the windowed spatial kernel, which supports patch_radius up to 8 (got "
       "9). With prefilter=\"nlm\" give patch_radius from 0 to 8, as in patch_radius=8, or "
       "compare patches on a bilateral guide, as in prefilter=\"bilateral:1.5,0.05\"",
       Replacement{"patch_radius=8"}},
      {"prefilter_nlm_not_a_number",
       "NLMeans",
       k420,
       {{"prefilter", "nlm:abc"s}},
       "prefilter=\"nlm:abc\": nlm takes one number after the colon, the factor of the strength "
       "its pilot pass filters with, as in prefilter=\"nlm:0.4\" (or prefilter=\"nlm\" for that "
       "default)",
       Replacement{"prefilter=\"nlm:0.4\""}},
      {"prefilter_nlm_zero_any_case",
       "NLMeans",
       k420,
       {{"prefilter", "NLM:0"s}},
       "nlm pilot strength_scale must be finite and greater than 0, got 0. prefilter=\"NLM:0\": "
       "give the factor after the colon above 0, as in prefilter=\"nlm:0.4\" (what \"nlm\" alone "
       "takes)"},
      {"prefilter_bilateral_empty_value",
       "NLMeans",
       k420,
       {{"prefilter", "bilateral:1,"s}},
       "prefilter=\"bilateral:1,\": " + kBilateralForm},
      {"prefilter_bilateral_one_value",
       "NLMeans",
       k420,
       {{"prefilter", "Bilateral:1.5"s}},
       "prefilter=\"Bilateral:1.5\": " + kBilateralForm},
      {"prefilter_bilateral_wide",
       "NLMeans",
       k420,
       {{"prefilter", "bilateral:12,0.1"s}},
       "bilateral prefilter sigma_s=12 implies a shared-memory tile radius of 24, from radius = "
       "ceil(2 * sigma_s) with a minimum of 1. That is past the supported maximum of 22, and "
       "larger radii exhaust on-chip shared memory in the bilateral kernel. "
       "prefilter=\"bilateral:12,0.1\": give a spatial sigma of at most 11, as in "
       "prefilter=\"bilateral:11,0.1\"",
       Replacement{"prefilter=\"bilateral:11,0.1\""}},
      {"prefilter_bilateral_zero",
       "NLMeans",
       k420,
       {{"prefilter", "bilateral:0,0.1"s}},
       "bilateral prefilter sigma_s must be finite and greater than 0, got 0. A sigma_s of 0 "
       "produces an infinite spatial-weight normalisation factor. prefilter=\"bilateral:0,0.1\": "
       "give both numbers above 0, the spatial sigma in pixels and the range sigma on the 0 to 1 "
       "scale of the samples, as in prefilter=\"bilateral:1.5,0.05\""},
      {"temporal_radius_nl4d_zero",
       "NL4D",
       k420,
       {{"temporal_radius", int64_t{0}}},
       "temporal_radius=0 must be in 1..=8: NL4D groups patches along the motion of the frames "
       "on either side of each frame. Give temporal_radius from 1 to 8, as in temporal_radius=1, "
       "or filter every frame alone with NLMeans",
       Replacement{"temporal_radius=1"}},
      {"temporal_radius_nl4d_nine",
       "NL4D",
       k420,
       {{"temporal_radius", int64_t{9}}},
       "temporal_radius=9 must be in 1..=8. Give temporal_radius from 1 to 8, as in "
       "temporal_radius=8"},
      {"lambda_ht",
       "NL4D",
       k420,
       {{"lambda_ht", 0.0}},
       "lambda_ht must be finite and greater than 0, got 0. lambda_ht=0 is the hard threshold, a "
       "multiple of the noise level: give it above 0, as in lambda_ht=4.158 (the default; higher "
       "removes more noise)",
       Replacement{"lambda_ht=4.158"}},
      {"luma_lambda_ht",
       "NL4D",
       k420,
       {{"luma_lambda_ht", 0.0}},
       "lambda_ht must be finite and greater than 0, got 0. luma_lambda_ht=0 is the luma plane's "
       "hard threshold, a multiple of the noise level: give it above 0, as in "
       "luma_lambda_ht=4.158 (the default; higher removes more noise)",
       Replacement{"luma_lambda_ht=4.158"}},
      {"chroma_lambda_ht",
       "NL4D",
       k420,
       {{"chroma_lambda_ht", -1.0}},
       "lambda_ht must be finite and greater than 0, got -1. chroma_lambda_ht=-1 is the chroma "
       "planes' hard threshold, a multiple of the noise level: give it above 0, as in "
       "chroma_lambda_ht=3.234 (the default; higher removes more noise)"},
      {"lambda_ht_scale",
       "NL4D",
       k420,
       {{"lambda_ht_scale", 20.0}},
       "lambda_ht_scale must be finite and in [0.1, 10.0], got 20. Give lambda_ht_scale from 0.1 "
       "to 10, as in lambda_ht_scale=10"},
      {"nl4d_sigma_scale",
       "NL4D",
       k420,
       {{"sigma_scale", 0.0}},
       "hq sigma_scale must be finite and in [0.1, 10.0], got 0. sigma_scale=0 multiplies the "
       "measured noise level. Give sigma_scale from 0.1 to 10, as in sigma_scale=0.1"},
      {"spatial_radius",
       "NL4D",
       k420,
       {{"spatial_radius", int64_t{0}}},
       "spatial_radius=0 must be in 1..=16. Give spatial_radius from 1 to 16, as in "
       "spatial_radius=1",
       Replacement{"spatial_radius=1"}},
      {"spatial_radius_past",
       "NL4D",
       k420,
       {{"spatial_radius", int64_t{17}}},
       "spatial_radius=17 must be in 1..=16. Give spatial_radius from 1 to 16, as in "
       "spatial_radius=16"},
      {"refine",
       "NL4D",
       k420,
       {{"refine", int64_t{5}}},
       "refine=5 must be in 1..=4. Give refine from 1 to 4, as in refine=4",
       Replacement{"refine=4"}},
      {"flat_boost",
       "NL4D",
       k420,
       {{"flat_boost", 0.5}},
       "flat_boost must be finite and in 1.0..=3.0, got 0.5. Give flat_boost from 1 to 3, as in "
       "flat_boost=1"},
      {"chroma_flat_boost",
       "NL4D",
       k420,
       {{"chroma_flat_boost", 5.0}},
       "chroma_flat_boost must be finite and in 1.0..=3.0, got 5. Give chroma_flat_boost from 1 "
       "to 3, as in chroma_flat_boost=3"},
      {"shadow_soften",
       "NL4D",
       k420,
       {{"shadow_soften", 0.05}},
       "shadow_soften must be finite and in 0.1..=1.0, got 0.05. Give shadow_soften from 0.1 to "
       "1, as in shadow_soften=0.1"},
      {"flat_texture_cut",
       "NL4D",
       k420,
       {{"flat_texture_cut", 2.0}},
       "flat_texture_cut must be finite and in 0.0..=1.0, got 2. Give flat_texture_cut from 0 to "
       "1, as in flat_texture_cut=1",
       Replacement{"flat_texture_cut=1"}},
  };
}

// Carries no state of its own; the core, the plugin and the API come from HostTest. The tables are
// run by calling expect_refused once per row, and a fatal assertion inside it returns from that
// call alone, so the rows after it still run.
class RefusalTest : public HostTest {
 protected:
  // The exact text, nothing of the engine's inside, and the replacement it
  // names, which runs when pasted into the call.
  void expect_refused(const Refusal& r) {
    // Lasts until the function returns, so a failure of the pasted call is also reported under the
    // row's name.
    SCOPED_TRACE(r.name);
    // An empty string means that the filter was created, so a call accepted by mistake fails the
    // comparison below.
    const std::string error = call_error(core(), plugin(), r.function, r.clip, r.args);
    // Compares the whole text, so a change in wording or punctuation in the filter needs the same
    // change in the row. The s suffix is needed to compile: without it the first + would add two C
    // strings.
    EXPECT_EQ(error, "Error in Filter::create() of "s + r.function + ": " + r.message);
    // Looks at the row's text, not at the host's, and runs even when the comparison above failed.
    // A row updated to match a message that leaks an engine name is therefore still caught.
    // Comparing with an empty list makes the failure print the words found.
    EXPECT_EQ(engine_words_in(r.message), std::vector<std::string>{});
    if (!r.replacement) return;
    // Ties the two halves of the row together: without it the call below could succeed with
    // something the message never tells the script to write.
    EXPECT_NE(r.message.find(r.replacement->text), std::string::npos)
        << "the message names " << r.replacement->text;
    // Repeats the refused call with the same clip and arguments, changed only by the replacement,
    // so success shows that the advice is enough by itself. The node returned belongs to the test.
    auto node = paste_and_call(core(), plugin(), r.function, r.clip, r.args, *r.replacement);
    // The refusals above need no device, but creating the filter does. A machine without one says
    // nothing about the advice, so that error goes to LMX_MISSING and is not counted against the
    // row.
    if (!node && device_missing(node.error())) LMX_MISSING(node.error());
    // Has to be fatal, because the next line dereferences the node.
    ASSERT_TRUE(node) << "with " << r.replacement->text << ": " << node.error();
    api()->freeNode(*node);
  }
};

// Both filters must give the same text for the same clip; just the function name in the prefix
// differs. The suggested conversions are then run through NLMeans.
TEST_F(RefusalTest, ClipsOutsideIntegerYuvOfConstantShape) {
  for (const char* function : {"NLMeans", "NL4D"}) {
    for (const auto& r : clip_refusals(function)) expect_refused(r);
  }
}

// Not looped over both filters as the clip rows are, since the minimum differs: planes of 8x8 for
// NL4D, 3x3 for NLMeans. Each row names its own filter.
TEST_F(RefusalTest, FramesBelowTheSmallestPlanes) {
  for (const auto& r : size_refusals()) expect_refused(r);
}

// Covers unknown names, malformed text, arguments that do not apply to the chosen filter or
// variant, and negative or oversized integers, alone and in pairs that show which is reported
// first.
TEST_F(RefusalTest, ArgumentsInTheOrderTheyAreChecked) {
  for (const auto& r : argument_refusals()) expect_refused(r);
}

// Runs the same rows that RefusalRows searches, so a row that satisfies the search there has its
// text checked here.
TEST_F(RefusalTest, RangesInTheScriptsWords) {
  for (const auto& r : range_refusals()) expect_refused(r);
}

// A device or an accelerator this machine does not have: the engine's
// refusal, the call as written, why each accelerator asked for could not
// serve it, what the machine has, and what to write. What the machine has
// differs between machines, so the text is matched as a pattern; a machine
// that has what the call asks for runs it.
// Every number a filter takes has its range refusal above, the text a script
// reads for a value past the range, which RangesInTheScriptsWords checks word
// for word: an argument added to the table of arguments without its row
// fails here by name. A number the filter refuses whatever its value (NL4D's
// luma_strength) has no range: its refusal is a case of inert_cases.cpp.
TEST(RefusalRows, EveryNumberOfEachFilterHasItsRangeRefusal) {
  // Well above the smallest planes of both filters (its chroma is 32x24, against 8x8 for NL4D), so
  // a refusal below is not down to the size.
  const core::FrameLayout layout{64, 48, core::Subsampling::Yuv420, core::Depth::Eight};
  const std::vector<Refusal> rows = range_refusals();
  // Counts pairs of filter and argument, so sigma, which both filters take, counts twice and needs
  // a row for each.
  size_t numbers = 0;
  for (const vs::FilterKind kind : {vs::FilterKind::NlMeans, vs::FilterKind::Nl4d}) {
    const std::string_view function = vs::filter_name(kind);
    for (const vs::Argument& a : vs::kArguments) {
      if (!a.filters.has(kind)) continue;
      // Made anew for each argument, so that exactly one field is set and no earlier probe can
      // affect the answer.
      vs::RawParams raw;
      // The target is a variant, and for a number it holds a pointer to a member of RawParams.
      // get_if returns the address of that pointer, so "raw.** field" reads as raw.*(*field): one
      // star fetches the member pointer, and ".*" applies it to raw.
      if (const auto* field = std::get_if<vs::Field<double>>(&a.target)) {
        // The probe is 1 because it lies within every range that range_refusals quotes, for
        // instance (0, 1] for sigma, 1 to 3 for flat_boost and 0.1 to 1 for shadow_soften. If 1 is
        // refused, the filter takes no value of that argument. A new argument whose range leaves
        // out 1 would be passed over here without notice.
        raw.** field = 1.0;
      } else if (const auto* field = std::get_if<vs::Field<int64_t>>(&a.target)) {
        raw.** field = 1;
      } else {
        // Targets of any other type, such as text, have no numeric range to go past.
        continue;
      }
      if (!vs::read_plane_options(raw, kind, layout)) continue;  // refused whatever its value
      // Counted after the refusal check, so that the total stands for arguments that really are
      // held to having a row.
      ++numbers;
      SCOPED_TRACE(std::string(function) + ", " + std::string(a.name));
      // Matches on the filter and the argument's name and looks at neither value nor message; that
      // the row is refused with the right text is shown by RangesInTheScriptsWords. The filter has
      // to match too, so a sigma row for NL4D does not cover sigma of NLMeans.
      const bool has_row = std::ranges::any_of(rows, [&](const Refusal& r) {
        return r.function == function &&
               std::ranges::any_of(r.args, [&](const Arg& arg) { return arg.key == a.name; });
      });
      // Not fatal, so one run lists every argument that lacks a row.
      EXPECT_TRUE(has_row) << "the filter takes this number, and no row of range_refusals gives "
                              "it a value past its range with the text the script reads";
    }
  }
  // Guards against a loop that checks nothing: if the argument table came out empty, or the probe
  // were refused for everything, the expectations above would never run and the test would still
  // pass.
  EXPECT_GE(numbers, 20u) << "every number of both filters but those refused whatever they are";
}

// Unlike the table tests, the outcome depends on the machine. Each case ends in one of three ways:
// the call is created and there is nothing to check, the machine has no device at all, or the
// refusal is matched and its advice carried out.
TEST_F(RefusalTest, MissingDevicesSayWhatThisMachineHas) {
  const struct {
    const char* name;
    Args args;
    // A regular expression for the whole message without its prefix, so literal dots and brackets
    // are escaped. The pieces are raw strings joined by the compiler, and a piece must not contain
    // a bracket directly followed by a double quote, which would end it early. The reasons
    // accepted for cuda in the second case are a missing driver library and a missing NVRTC
    // library; any other reason fails the match.
    std::string pattern;
  } cases[] = {
      {"discrete",
       {{"device", "discrete"s}},
       R"(no accelerator from the priority list is available\. With accelerators="cuda,vulkan" )"
       R"(\(the default\) and device="discrete": cuda (did not start \([^)]+\)|has no discrete )"
       R"(device), and vulkan has no discrete device\. This machine has (.+)\. Write )"
       R"((device|accelerators)="[a-z:0-9]+"(, device="[a-z:0-9]+")?)"},
      {"cuda",
       {{"accelerators", "cuda"s}},
       R"(no accelerator from the priority list is available\. With accelerators="cuda" and )"
       R"(device="default" \(the default\): cuda did not start \((CUDA driver library )"
       R"(libcuda\.so\.1 not found|NVRTC library \(libnvrtc\.so\) not found)\)\. This machine )"
       R"(has (.+)\. Write accelerators="vulkan")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "Error in Filter::create() of NLMeans: ";
    const std::string error = call_error(core(), plugin(), "NLMeans", k420, c.args);
    // Goes on to the next case and does not leave the test, since a machine may have a discrete
    // device and still lack CUDA.
    if (error.empty()) continue;  // this machine has what the call asks for
    // Has to come before the cut: substr throws when it is asked to start past the end of a
    // shorter text.
    ASSERT_TRUE(error.starts_with(prefix)) << error;
    const std::string message = error.substr(prefix.size());
    // With no device at all there is nothing the message could tell the script to write, so
    // neither the pattern nor the pasted call applies.
    if (message.find("This machine has no device") != std::string::npos) {
      LMX_MISSING(message);
    }
    // Holds iterators into the message, which is why the message is a named string that outlives
    // it. The groups are not read; what counts is that the whole text matches.
    std::smatch m;
    // regex_match needs the full text to fit, where regex_search would accept a part. Being fatal,
    // it also guarantees that "Write " occurs before the text after it is cut out below: the 6 is
    // the length of that word with its space, so a message ending in Write accelerators="vulkan"
    // yields accelerators="vulkan".
    ASSERT_TRUE(std::regex_match(message, m, std::regex(c.pattern))) << message;
    // Applied to the real message here, since there is no fixed expected text to look through, and
    // it covers the parts the pattern leaves open, such as the list of what the machine has.
    EXPECT_EQ(engine_words_in(message), std::vector<std::string>{});
    // The replacement is the message's last sentence after "Write ".
    const Replacement replacement{message.substr(message.rfind("Write ") + 6)};
    // A missing device is no excuse here, unlike in expect_refused: the message has just said what
    // this machine has, so the setting it names must work.
    auto node = paste_and_call(core(), plugin(), "NLMeans", k420, c.args, replacement);
    ASSERT_TRUE(node) << "with " << replacement.text << ": " << node.error();
    api()->freeNode(*node);
  }
}

// A refused creation releases the clip it was given, whichever step refused.
TEST_F(RefusalTest, RefusedCreationsReleaseTheClip) {
  // Compared with a count taken first, so sources still alive from elsewhere do not matter.
  const int before = sources_alive();
  // The four calls stop at different steps: text that is not UTF-8, a preset name that is unknown,
  // a clip of changing size, and a depth that is not supported. Each must really be refused, since
  // the count below would otherwise say nothing about that path. A new early return in the
  // creation of a filter deserves a call here.
  EXPECT_NE(call_error(core(), plugin(), "NLMeans", k420, {{"preset", "\xff"s}}), "");
  EXPECT_NE(call_error(core(), plugin(), "NLMeans", k420, {{"preset", "x"s}}), "");
  EXPECT_NE(call_error(core(), plugin(), "NL4D", variable_size(), {}), "");
  EXPECT_NE(call_error(core(), plugin(), "NL4D", yuv(16, 1, 1), {}), "");
  // Checked while the core is still in use, so a reference left behind is seen here and is not
  // hidden by the clean-up at the end of the test.
  EXPECT_EQ(sources_alive(), before) << "a refused creation kept its source clip";
}

}  // namespace
}  // namespace lumivex::test::filters
