// Temporal NLMeans (variant "fast", no motion compensation) through the
// plug-in in the real core: luma, chroma, lumachroma and fused streams return
// every frame of the source's format with the denoised planes changed and the
// others untouched, and a sequential pass gives the frames that requests in
// any other order give.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::temporal {
namespace {

using namespace std::string_literals;

class TemporalFilter : public HostTest {
 protected:
  void TearDown() override {
    for (VSNode* node : nodes_) api()->freeNode(node);
  }

  // lmx.NLMeans on a new source clip; fails the test when creation fails,
  // skips it (fails it under CI=true) when no accelerator opens.
  VSNode* nlmeans(const ClipSpec& clip, const Args& args) {
    VSNode* source = make_clip(core(), clip);
    EXPECT_NE(source, nullptr);
    if (source == nullptr) return nullptr;
    auto node = call_filter(core(), plugin(), "NLMeans", source, args);
    if (!node) {
      missing_ = node.error().find("no accelerator from the priority list is available") !=
                 std::string::npos;
      if (!missing_) ADD_FAILURE() << node.error();
      return nullptr;
    }
    nodes_.push_back(*node);
    return *node;
  }

  bool missing_ = false;
  std::vector<VSNode*> nodes_;
};

struct KindCase {
  const char* name;
  ClipSpec clip;
  Args args;
  bool luma_denoised;
  bool chroma_denoised;
};

Args temporal_args(int64_t radius, const char* channel_mode) {
  // Strong enough that every denoised plane of the noisy clip changes, its
  // first and last frames (whose windows repeat them) included.
  return {{"variant", "fast"s},
          {"temporal_radius", radius},
          {"channel_mode", std::string(channel_mode)},
          {"strength", 40.0},
          {"search_radius", int64_t{1}},
          {"patch_radius", int64_t{1}}};
}

ClipSpec small(ClipSpec spec) {
  spec.frames = 5;
  spec.noise = 0.05;
  return spec;
}

TEST_F(TemporalFilter, EveryStreamKindReturnsItsFrames) {
  const KindCase cases[] = {
      {"luma, 4:2:0 8-bit, r 1", small(yuv(8, 1, 1)), temporal_args(1, "luma"), true, false},
      {"chroma, 4:2:2 10-bit, r 2", small(yuv(10, 1, 0)), temporal_args(2, "chroma"), false, true},
      {"lumachroma, 4:2:0 12-bit, r 1", small(yuv(12, 1, 1)), temporal_args(1, "lumachroma"), true,
       true},
      {"fused, 4:4:4 8-bit, r 2", small(yuv(8, 0, 0)), temporal_args(2, "yuv"), true, true},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    VSNode* node = nlmeans(c.clip, c.args);
    if (missing_) LMX_MISSING("no accelerator opens on this machine");
    ASSERT_NE(node, nullptr);
    VSNode* source = make_clip(core(), c.clip);
    ASSERT_NE(source, nullptr);
    nodes_.push_back(source);
    const auto denoised = read_in_order(api(), node, ascending(c.clip.frames));
    const auto original = read_in_order(api(), source, ascending(c.clip.frames));
    for (int n = 0; n < c.clip.frames; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      const FrameBytes& d = denoised[static_cast<size_t>(n)];
      const FrameBytes& o = original[static_cast<size_t>(n)];
      EXPECT_EQ(d.prop, n);
      EXPECT_EQ(d.format_id, o.format_id);
      EXPECT_EQ(d.width, o.width);
      EXPECT_EQ(d.height, o.height);
      ASSERT_EQ(d.planes.size(), 3u);
      EXPECT_EQ(d.planes[0] == o.planes[0], !c.luma_denoised);
      EXPECT_EQ(d.planes[1] == o.planes[1], !c.chroma_denoised);
      EXPECT_EQ(d.planes[2] == o.planes[2], !c.chroma_denoised);
    }
  }
}

// The frames of one ascending pass equal those served backwards, at random
// and after jumps, each order on a fresh instance.
TEST_F(TemporalFilter, ASequentialPassEqualsRandomAccess) {
  ClipSpec clip = yuv(8, 1, 1);
  clip.frames = 7;
  const Args args = temporal_args(2, "lumachroma");
  VSNode* reference_node = nlmeans(clip, args);
  if (missing_) LMX_MISSING("no accelerator opens on this machine");
  ASSERT_NE(reference_node, nullptr);
  const std::vector<FrameBytes> reference =
      read_in_order(api(), reference_node, ascending(clip.frames));

  std::vector<int> backwards = ascending(clip.frames);
  std::reverse(backwards.begin(), backwards.end());
  std::vector<int> shuffled = ascending(clip.frames);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  std::vector<int> jumps = {3, 3, 0, 6, 1, 2, 5, 4};
  for (const std::vector<int>* order : {&backwards, &shuffled, &jumps}) {
    VSNode* node = nlmeans(clip, args);
    ASSERT_NE(node, nullptr);
    const std::vector<FrameBytes> frames = read_in_order(api(), node, *order);
    for (int n : *order) {
      EXPECT_EQ(frames[static_cast<size_t>(n)], reference[static_cast<size_t>(n)]) << "frame " << n;
    }
  }
}

}  // namespace
}  // namespace lumivex::test::temporal
