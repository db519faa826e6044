// NLMeans with a patch radius of 9 through the plug-in, as a script calls it:
// spatially and with a temporal window, the denoised planes come closer to
// the clean clip than the noisy ones, and frames asked for backwards equal
// those of an ascending pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::separable {
namespace {

using namespace std::string_literals;

class SeparableRoadTest : public HostTest {
 protected:
  void TearDown() override {
    for (VSNode* node : nodes_) api()->freeNode(node);
  }

  VSNode* clip(const ClipSpec& spec) {
    VSNode* node = make_clip(core(), spec);
    if (node != nullptr) nodes_.push_back(node);
    return node;
  }

  std::vector<VSNode*> nodes_;
};

ClipSpec noisy_clip() {
  ClipSpec spec = yuv(8, 1, 1);
  spec.width = 40;
  spec.height = 32;
  spec.frames = 5;
  spec.noise = 0.05;  // about 13 in 8-bit units
  return spec;
}

TEST_F(SeparableRoadTest, PatchRadiusNineLowersTheError) {
  const ClipSpec noisy = noisy_clip();
  ClipSpec clean = noisy;
  clean.noise = 0;
  VSNode* clean_node = clip(clean);
  VSNode* noisy_node = clip(noisy);
  ASSERT_TRUE(clean_node != nullptr && noisy_node != nullptr);
  const std::vector<Args> configurations = {
      {{"variant", "fast"s},
       {"temporal_radius", int64_t{0}},
       {"patch_radius", int64_t{9}},
       {"search_radius", int64_t{2}},
       {"strength", 14.0}},
      {{"variant", "fast"s},
       {"temporal_radius", int64_t{1}},
       {"patch_radius", int64_t{9}},
       {"search_radius", int64_t{2}},
       {"strength", 14.0}},
  };
  for (const Args& args : configurations) {
    SCOPED_TRACE("temporal_radius " + std::to_string(std::get<int64_t>(args[1].value)));
    auto node = call_filter(core(), plugin(), "NLMeans", make_clip(core(), noisy), args);
    if (!node && node.error().find("no accelerator from the priority list is available") !=
                     std::string::npos) {
      LMX_MISSING(node.error());
    }
    ASSERT_TRUE(node) << node.error();
    nodes_.push_back(*node);
    std::vector<FrameBytes> ascending;
    for (int n = 0; n < noisy.frames; ++n) {
      auto out = read_frame(api(), *node, n);
      auto c = read_frame(api(), clean_node, n);
      auto in = read_frame(api(), noisy_node, n);
      ASSERT_TRUE(out && c && in) << (out ? "" : out.error());
      for (size_t p = 0; p < 3; ++p) {
        EXPECT_LT(mse(out->planes[p], c->planes[p]), 0.8 * mse(in->planes[p], c->planes[p]))
            << "frame " << n << ", plane " << p;
      }
      ascending.push_back(std::move(*out));
    }
    // A fresh instance asked backwards reseeds its window at every frame.
    auto backwards = call_filter(core(), plugin(), "NLMeans", make_clip(core(), noisy), args);
    ASSERT_TRUE(backwards) << backwards.error();
    nodes_.push_back(*backwards);
    for (int n = noisy.frames - 1; n >= 0; --n) {
      auto out = read_frame(api(), *backwards, n);
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(*out, ascending[static_cast<size_t>(n)]) << "frame " << n;
    }
  }
}

}  // namespace
}  // namespace lumivex::test::separable
