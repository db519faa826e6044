// A window whose neighbours are all copies of its centre (a held picture, a
// clip of one frame) brings nothing the frame does not hold: the copies pad
// it and weigh nothing. The hq variant then filters as its spatial call
// (FineTexture.AHeldPictureGivesTheSpatialCallsFrames); the fast variant
// keeps the centre floor of its temporal window, read from the frame's own
// levels, at the strength the call gave. With the spatial call's floor
// instead it gave the spatial call's frames at that strength, 0.2 to 0.6 dB
// below in each plane of a held photograph and up to 1.4 dB in luma on held
// cells without noise ("Held pictures" in docs/benchmarks.md).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

// Mean squared error of plane p over every frame, against `clean`.
double plane_error(const std::vector<FrameBytes>& clean, const std::vector<FrameBytes>& got,
                   size_t p) {
  double sum = 0.0;
  for (size_t f = 0; f < clean.size(); ++f) sum += mse(clean[f].planes[p], got[f].planes[p]);
  return sum / static_cast<double>(clean.size());
}

class HeldPicture : public HostTest {
 protected:
  // Every frame of `node`, which is freed.
  std::vector<FrameBytes> frames(VSNode* node, int count) {
    std::vector<FrameBytes> out = read_in_order(api(), node, ascending(count));
    api()->freeNode(node);
    return out;
  }
};

// Each fast call on a held picture and on a clip of one frame, beside its
// spatial form at the same strength: every plane ends at least kGain dB
// nearer the clean clip (the temporal floor keeps more of the centre, which
// a strength set for a window of frames, 0.9 times the noise, needs).
TEST_F(HeldPicture, TheFastVariantKeepsItsTemporalCentreFloor) {
  constexpr double kGain = 0.1;
  const Arg fast{"variant", std::string("fast")};
  const Arg strength{"strength", 9.0};
  // The spatial form is `args` at radius 0; the temporal call adds `radius`
  // and `window`, the arguments only a window of frames takes.
  const struct {
    const char* name;
    Args args;
    int64_t radius;
    Args window;
  } calls[] = {
      {"radius 1", {fast, strength}, 1, {}},
      {"radius 2 with motion", {fast, strength}, 2, {{"motion_compensation", int64_t{1}}}},
      {"veryfast at radius 8", {{"preset", std::string("veryfast")}, strength}, 8, {}},
  };
  for (const bool held : {true, false}) {
    ClipSpec spec = yuv(8, 1, 1);
    spec.scene = Scene::Cells;
    spec.camera = true;
    spec.limited_range = true;
    spec.width = 160;
    spec.height = 96;
    spec.held = held;
    spec.frames = held ? 4 : 1;
    spec.noise = 0.0;
    const std::vector<FrameBytes> clean = frames(make_clip(core(), spec), spec.frames);
    spec.noise = 10.0 / 255.0 / kNoiseDeviation;
    for (const auto& call : calls) {
      const std::string what =
          std::string(held ? "a held picture of 4 frames, " : "a clip of one frame, ") + call.name;
      SCOPED_TRACE(what);
      Args temporal = call.args;
      temporal.push_back({"temporal_radius", call.radius});
      temporal.insert(temporal.end(), call.window.begin(), call.window.end());
      Args spatial = call.args;
      spatial.push_back({"temporal_radius", int64_t{0}});
      auto alone = call_filter(core(), plugin(), "NLMeans", make_clip(core(), spec), spatial);
      if (!alone && device_missing(alone.error())) LMX_MISSING(alone.error());
      ASSERT_TRUE(alone) << alone.error();
      const std::vector<FrameBytes> near = frames(*alone, spec.frames);
      auto node = call_filter(core(), plugin(), "NLMeans", make_clip(core(), spec), temporal);
      ASSERT_TRUE(node) << node.error();
      const std::vector<FrameBytes> got = frames(*node, spec.frames);
      std::vector<double> gains;
      for (size_t p = 0; p < 3; ++p) {
        gains.push_back(10.0 *
                        std::log10(plane_error(clean, near, p) / plane_error(clean, got, p)));
        EXPECT_GE(gains.back(), kGain) << "plane " << p;
      }
      RecordProperty(what, ::testing::PrintToString(gains));
    }
  }
}

}  // namespace
}  // namespace lumivex::test::filters
