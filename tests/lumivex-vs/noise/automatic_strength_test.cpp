// NLMeans(variant="hq", temporal_radius=0) without a sigma, through the real
// core: it denoises, and its strength is the one a fixed sigma equal to the
// clip's true noise gives, not that of a sigma twice as large, at two noise
// levels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::noise {
namespace {

using namespace std::string_literals;

class AutomaticStrength : public HostTest {
 protected:
  // Luma of frame n of lmx.NLMeans over the clip with `extra` arguments.
  std::vector<uint8_t> denoised(const ClipSpec& clip, Args extra, int n) {
    Args args = {{"variant", "hq"s}, {"temporal_radius", int64_t{0}}, {"channel_mode", "luma"s}};
    args.insert(args.end(), extra.begin(), extra.end());
    auto node = call_filter(core(), plugin(), "NLMeans", make_clip(core(), clip), args);
    if (!node) {
      if (node.error().find("no accelerator") != std::string::npos) {
        missing_ = node.error();
      } else {
        ADD_FAILURE() << node.error();
      }
      return {};
    }
    auto frame = read_frame(api(), *node, n);
    api()->freeNode(*node);
    EXPECT_TRUE(frame) << frame.error();
    return frame ? frame->planes[0] : std::vector<uint8_t>{};
  }

  std::vector<uint8_t> source(const ClipSpec& clip, int n) {
    VSNode* node = make_clip(core(), clip);
    auto frame = read_frame(api(), node, n);
    api()->freeNode(node);
    return frame ? frame->planes[0] : std::vector<uint8_t>{};
  }

  std::string missing_;
};

TEST_F(AutomaticStrength, FollowsTheMeasuredNoise) {
  for (double amplitude : {0.02, 0.05}) {
    SCOPED_TRACE("noise amplitude " + std::to_string(amplitude));
    ClipSpec noisy = yuv(8, 1, 1);
    noisy.width = 128;
    noisy.height = 96;
    noisy.frames = 2;
    noisy.noise = amplitude;
    ClipSpec clean = noisy;
    clean.noise = 0;
    const int n = 1;
    const std::vector<uint8_t> in = source(noisy, n), truth = source(clean, n);
    // The true deviation of this clip's noise, in full-scale units.
    const double sigma = std::sqrt(mse(in, truth)) / 255.0;

    const std::vector<uint8_t> automatic = denoised(noisy, {}, n);
    if (!missing_.empty()) LMX_MISSING(missing_);
    const std::vector<uint8_t> at_truth = denoised(noisy, {{"sigma", sigma}}, n);
    const std::vector<uint8_t> at_double = denoised(noisy, {{"sigma", 2.0 * sigma}}, n);
    ASSERT_FALSE(automatic.empty() || at_truth.empty() || at_double.empty());
    EXPECT_LT(mse(automatic, truth), 0.8 * mse(in, truth));
    EXPECT_LT(3.0 * mse(automatic, at_truth), mse(automatic, at_double))
        << "auto " << mse(automatic, at_truth) << " from the true sigma's frame, "
        << mse(automatic, at_double) << " from twice its";
  }
}

}  // namespace
}  // namespace lumivex::test::noise
