// A window whose neighbours are all copies of its centre (a held picture, a
// clip of one frame) brings nothing the frame does not hold: the copies pad
// it and weigh nothing. The hq variant then filters as its spatial call
// (FineTexture.AHeldPictureGivesTheSpatialCallsFrames); the fast variant
// keeps the centre floor of its temporal window, read from the frame's own
// levels, at the strength the call gave. With the spatial call's floor
// instead it gave the spatial call's frames at that strength, 0.06 to 1.8 dB
// below in luma on held photographs ("Held pictures" in docs/benchmarks.md;
// only saturated cells with noise kept luma nearer, by 0.1 to 0.5 dB).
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

class HeldPicture : public HostTest {};

// Each fast call on a held picture and on a clip of one frame (the test
// source's gradient, noise of 10), beside its spatial form at the same
// strength, 0.9 times the noise as a window of frames wants: every plane ends
// at least kGain dB nearer the clean clip. The temporal floor lets the centre
// weigh as a true match of another frame would, below the spatial floor that
// a spatial strength of 1.2 times the noise is set against: it gains 1.1 to
// 1.2 dB here, where the spatial floor gave the spatial call's frames.
TEST_F(HeldPicture, TheFastVariantKeepsItsTemporalCentreFloor) {
  constexpr double kGain = 0.5;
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
    ClipSpec picture = yuv(8, 1, 1);
    picture.noise = 0.0;
    const std::vector<FrameBytes> clean =
        take_frames(api(), make_clip(core(), lone_window(picture, held)), held ? 4 : 1);
    picture.noise = 10.0 / 255.0 / kNoiseDeviation;
    const ClipSpec spec = lone_window(picture, held);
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
      const std::vector<FrameBytes> near = take_frames(api(), *alone, spec.frames);
      auto node = call_filter(core(), plugin(), "NLMeans", make_clip(core(), spec), temporal);
      ASSERT_TRUE(node) << node.error();
      const std::vector<FrameBytes> got = take_frames(api(), *node, spec.frames);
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
