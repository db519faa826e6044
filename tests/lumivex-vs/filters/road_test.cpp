// Frames through the real core: accepted configurations give frames of the
// source's format, size and properties with the planes that are not denoised
// unchanged, a source frame that fails fails only the frames that need it,
// and refusals reach the script. (order_test.cpp: every order of requests.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

using namespace std::string_literals;

struct Accepted {
  const char* name;
  ClipSpec clip;
  Args args;
  bool luma_denoised;
  bool chroma_denoised;
};

class RoadTest : public HostTest {
 protected:
  // The filtered clip has the source's size, length, rate, format and frame
  // properties; the planes it does not denoise are the source's, the others
  // changed.
  void expect_source_format_and_planes(VSNode* node, const Accepted& c) {
    VSNode* source = make_clip(core(), c.clip);
    const VSVideoInfo* in = api()->getVideoInfo(source);
    const VSVideoInfo* out = api()->getVideoInfo(node);
    EXPECT_EQ(out->width, in->width);
    EXPECT_EQ(out->height, in->height);
    EXPECT_EQ(out->numFrames, in->numFrames);
    EXPECT_EQ(out->fpsNum, in->fpsNum);
    EXPECT_EQ(out->fpsDen, in->fpsDen);
    EXPECT_TRUE(api()->queryVideoFormatID(out->format.colorFamily, out->format.sampleType,
                                          out->format.bitsPerSample, out->format.subSamplingW,
                                          out->format.subSamplingH, core().get()) ==
                api()->queryVideoFormatID(in->format.colorFamily, in->format.sampleType,
                                          in->format.bitsPerSample, in->format.subSamplingW,
                                          in->format.subSamplingH, core().get()));
    for (int n = 0; n < in->numFrames; ++n) {
      auto denoised = read_frame(api(), node, n);
      auto original = read_frame(api(), source, n);
      ASSERT_TRUE(denoised) << denoised.error();
      ASSERT_TRUE(original) << original.error();
      EXPECT_EQ(denoised->prop, n);
      EXPECT_EQ(denoised->format_id, original->format_id);
      ASSERT_EQ(denoised->planes.size(), 3u);
      EXPECT_EQ(denoised->planes[0] == original->planes[0], !c.luma_denoised) << "frame " << n;
      EXPECT_EQ(denoised->planes[1] == original->planes[1], !c.chroma_denoised) << "frame " << n;
      EXPECT_EQ(denoised->planes[2] == original->planes[2], !c.chroma_denoised) << "frame " << n;
    }
    api()->freeNode(source);
  }

  std::expected<VSNode*, std::string> filter(const char* function, const ClipSpec& clip,
                                             const Args& args) {
    VSNode* source = make_clip(core(), clip);
    if (source == nullptr) return std::unexpected("the test could not make its clip"s);
    auto node = call_filter(core(), plugin(), function, source, args);
    if (node) nodes_.push_back(*node);
    return node;
  }

  void TearDown() override {
    for (VSNode* node : nodes_) api()->freeNode(node);
  }

  std::vector<VSNode*> nodes_;
};

TEST_F(RoadTest, AcceptedConfigurationsKeepFormatPropertiesAndUntouchedPlanes) {
  // Strengths are high enough that every denoised plane of the noisy clip
  // changes, the clip's first and last frames (whose windows repeat them)
  // included.
  const Accepted cases[] = {
      {"420_8_defaults", yuv(8, 1, 1), {}, true, true},
      {"422_10_luma", yuv(10, 1, 0), {{"channel_mode", "luma"s}}, true, false},
      {"444_12_chroma", yuv(12, 0, 0), {{"channel_mode", "Chroma"s}}, false, true},
      {"444_8_fused_spatial",
       yuv(8, 0, 0),
       {{"channel_mode", "yuv"s}, {"preset", "veryfast"s}, {"strength", 12.0}},
       true,
       true},
      {"420_10_fast_r1",
       yuv(10, 1, 1),
       {{"variant", "fast"s}, {"temporal_radius", int64_t{1}}, {"strength", 12.0}},
       true,
       true},
      {"422_12_spatial_hq", yuv(12, 1, 0), {{"temporal_radius", int64_t{0}}}, true, true},
  };
  int ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = filter("NLMeans", c.clip, c.args);
    if (!node) {
      if (device_missing(node.error())) LMX_MISSING(node.error());
      ADD_FAILURE() << node.error();
      continue;
    }
    ++ran;
    expect_source_format_and_planes(*node, c);
  }
  EXPECT_GT(ran, 0) << "no configuration's stream is built in";
}

TEST_F(RoadTest, DenoisedLumaIsCloserToTheCleanClip) {
  ClipSpec noisy = yuv(8, 1, 1);
  noisy.noise = 0.05;
  ClipSpec clean = noisy;
  clean.noise = 0;
  VSNode* clean_node = make_clip(core(), clean);
  VSNode* noisy_node = make_clip(core(), noisy);
  int ran = 0;
  // The noise has a standard deviation of about 0.05 of full scale.
  const std::vector<Args> configurations = {
      {},
      {{"temporal_radius", int64_t{0}}},
      {{"temporal_radius", int64_t{0}}, {"sigma", 0.05}},
      // A strength near the noise level, in 8-bit units.
      {{"variant", "fast"s}, {"temporal_radius", int64_t{0}}, {"strength", 12.0}},
      // The wider presets, with motion compensation too (chained at r 4 and 8).
      {{"preset", "slow"s}},
      {{"preset", "slow"s}, {"motion_compensation", int64_t{1}}},
      {{"preset", "veryslow"s}, {"motion_compensation", int64_t{1}}},
  };
  for (const Args& args : configurations) {
    auto node = filter("NLMeans", noisy, args);
    if (!node && device_missing(node.error())) LMX_MISSING(node.error());
    ASSERT_TRUE(node) << node.error();
    ++ran;
    for (int n : {0, 3}) {
      auto out = read_frame(api(), *node, n);
      auto c = read_frame(api(), clean_node, n);
      auto in = read_frame(api(), noisy_node, n);
      ASSERT_TRUE(out && c && in);
      EXPECT_LT(mse(out->planes[0], c->planes[0]), 0.8 * mse(in->planes[0], c->planes[0]))
          << "frame " << n << " of configuration " << ran;
    }
  }
  api()->freeNode(clean_node);
  api()->freeNode(noisy_node);
  EXPECT_GT(ran, 0) << "no configuration's stream is built in";
}

// NL4D with every preset (temporal radius 1, 1, 2, 4, 8) and every channel
// mode: frames of the source's format and properties, the planes it does not
// denoise unchanged, the others changed, with the automatic noise measurement
// and strength map of the presets.
TEST_F(RoadTest, Nl4dPresetsAndChannelModesDenoiseTheirPlanes) {
  const Accepted cases[] = {
      {"veryfast_luma",
       yuv(8, 1, 1),
       {{"preset", "veryfast"s}, {"channel_mode", "luma"s}},
       true,
       false},
      {"fast_chroma_10",
       yuv(10, 1, 1),
       {{"preset", "fast"s}, {"channel_mode", "chroma"s}},
       false,
       true},
      {"base_lumachroma", yuv(8, 1, 1), {}, true, true},
      {"slow_yuv_444_12",
       yuv(12, 0, 0),
       {{"preset", "slow"s}, {"channel_mode", "yuv"s}},
       true,
       true},
      // A window of 17 frames over a clip of 6.
      {"veryslow_luma",
       yuv(8, 1, 1),
       {{"preset", "veryslow"s}, {"channel_mode", "luma"s}},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LMX_CREATE_OR_SKIP(node, filter("NL4D", c.clip, c.args));
    expect_source_format_and_planes(*node, c);
  }
}

// What the NL4D stream refuses when it is built, with its own texts: the
// frame-size rule applies to each stream's planes, so a 4:2:0 clip of 14 x 14
// refuses its 7 x 7 chroma planes, and says so after the clip's size.
TEST_F(RoadTest, Nl4dStreamRefusalsReachTheHost) {
  ClipSpec small = yuv(8, 1, 1);
  small.width = 14;
  small.height = 14;
  struct Refusal {
    ClipSpec clip;
    Args args;
    std::string message;
  };
  const Refusal refusals[] = {
      {small,
       {{"channel_mode", "chroma"s}},
       "the chroma planes of this 14x14 4:2:0 clip are 7x7: frame dimensions 7x7 must be at "
       "least 8x8 for the collaborative filter's patch grid. NL4D takes planes of at least 8x8, "
       "a clip of this subsampling of at least 16x16: enlarge it first, for example with "
       "`clip = core.resize.Bicubic(clip, width=16, height=16)` before this call, or use "
       "NLMeans, which takes planes from 3x3"},
      {yuv(8, 1, 1),
       {{"refine", int64_t{0}}},
       "refine=0 must be in 1..=4. Give refine from 1 to 4, as in refine=1"},
      {yuv(8, 1, 1),
       {{"spatial_radius", int64_t{17}}},
       "spatial_radius=17 must be in 1..=16. Give spatial_radius from 1 to 16, as in "
       "spatial_radius=16"},
      {yuv(8, 1, 1),
       {{"lambda_ht", 0.0}, {"channel_mode", "luma"s}},
       "lambda_ht must be finite and greater than 0, got 0. lambda_ht=0 is the hard threshold, a "
       "multiple of the noise level: give it above 0, as in lambda_ht=4.158 (the default; higher "
       "removes more noise)"},
      {yuv(8, 1, 1),
       {{"lambda_ht_scale", 20.0}},
       "lambda_ht_scale must be finite and in [0.1, 10.0], got 20. Give lambda_ht_scale from 0.1 "
       "to 10, as in lambda_ht_scale=10"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    auto node = filter("NL4D", r.clip, r.args);
    ASSERT_FALSE(node);
    if (device_missing(node.error())) LMX_MISSING(node.error());
    EXPECT_EQ(node.error(), "Error in Filter::create() of NL4D: " + r.message);
  }
}

// A source frame the host cannot give fails the requests whose windows need
// it, with the source's message, and leaves later requests correct.
TEST_F(RoadTest, AnUpstreamFailureFailsOnlyTheFramesThatNeedIt) {
  ClipSpec clip = yuv(8, 1, 1);
  clip.frames = 9;
  const Args args = {{"variant", "fast"s}, {"temporal_radius", int64_t{1}}, {"strength", 12.0}};
  LMX_CREATE_OR_SKIP(reference, filter("NLMeans", clip, args));
  ClipSpec broken = clip;
  broken.fail_frame = 4;
  auto node = filter("NLMeans", broken, args);
  ASSERT_TRUE(node) << node.error();
  // With a radius of 1, frames 3, 4 and 5 need frame 4.
  for (int n : {1, 2}) {
    auto f = read_frame(api(), *node, n);
    auto r = read_frame(api(), *reference, n);
    ASSERT_TRUE(f && r) << (f ? r.error() : f.error());
    EXPECT_EQ(*f, *r) << "frame " << n;
  }
  for (int n : {3, 4, 5}) {
    auto failed = read_frame(api(), *node, n);
    ASSERT_FALSE(failed) << "frame " << n;
    EXPECT_NE(failed.error().find(kSourceError), std::string::npos) << failed.error();
  }
  for (int n : {6, 7, 8, 0}) {
    auto f = read_frame(api(), *node, n);
    auto r = read_frame(api(), *reference, n);
    ASSERT_TRUE(f && r) << (f ? r.error() : f.error());
    EXPECT_EQ(*f, *r) << "frame " << n;
  }
}

// A value beyond the largest float reaches the engine as an infinity of its
// sign and is refused as not finite, never narrowed into something else; the
// refusal echoes it as the script wrote it, not as the infinity.
TEST_F(RoadTest, ValuesBeyondTheLargestFloatAreRefusedAsInfinite) {
  const struct {
    const char* function;
    Args args;
    const char* message;
  } cases[] = {
      {"NLMeans", {{"strength", 1e300}}, "strength must be finite and greater than 0, got 1e+300."},
      {"NLMeans", {{"strength", -1e39}}, "strength must be finite and greater than 0, got -1e+39."},
      {"NLMeans",
       {{"variant", "hq"s}, {"sigma", 3.5e38}},
       "hq sigma_override must be finite and in (0, 1] in normalised units, got 3.5e+38."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto node = filter(c.function, yuv(8, 1, 1), c.args);
    ASSERT_FALSE(node);
    if (device_missing(node.error())) LMX_MISSING(node.error());
    EXPECT_TRUE(
        node.error().starts_with("Error in Filter::create() of "s + c.function + ": " + c.message))
        << node.error();
  }
}

}  // namespace
}  // namespace lumivex::test::filters
