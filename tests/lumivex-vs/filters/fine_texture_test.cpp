// The noise reading on fine saturated texture, through the real core as a
// script calls the filters: pure red and blue cells of 7 x 5 pixels, 4:2:0,
// panned by 2,1 pixels a frame. Without noise the ideal output is the input,
// and every default call must stay above 45 dB in every plane; with noise of
// 5 and 10 code values no plane may end worse than its noisy input, and at 10
// the NL-means calls gain at least a dB. The cells
// put every block's chroma at or near the range's limits (full range: red's
// V and blue's U at 255), chroma moves by half a pixel down a frame, where no
// shift of the older frame matches it, and a frame 180 rows high ends in
// blocks of 4 rows that match equally at two shifts: before the reading
// measured blocks against their own frame's repeats and left their saturated
// samples out, these calls gave 26 to 41 dB in some plane without noise, and
// chroma below its noisy input with noise.
//
// The NL-means calls without noise must give the clip back all but
// unchanged: every neighbour either matches exactly (two frames away) or not
// at all in chroma, and a mismatch is picture, not noise. Both calls' block
// confidence judges a neighbour's block by its best match (the motion
// search's, or the default call's within its search radius); while it
// excused a block's mismatch up to the frame level (which counts the cells
// as 15 levels of chroma noise), it trusted the neighbours half a pixel off
// and left chroma at 66 dB. The motion-compensated call's bound is 75 dB,
// not 80: the centre pixel weighs as much as its best match (at least 0.3),
// no longer 2, so the warped neighbours that still pass move about one
// chroma sample in a thousand by one code value (77 dB); the default call's
// pass one in ten thousand (82 dB). With noise of 10 the NL-means calls gain
// at least a dB in every plane: the default call, whose confidence compared
// each block in place, gained 0.6 dB in chroma (its neighbours never
// matched) and, on another clip of these cells, lost a few hundredths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

class FineTexture : public HostTest {
 protected:
  std::vector<FrameBytes> frames(VSNode* node, int count) {
    return take_frames(api(), node, count);
  }
};

TEST_F(FineTexture, RedAndBlueCellsComeOutClean) {
  const struct {
    const char* name;
    int width, height;
    bool limited;
  } clips[] = {{"320x180 full range", 320, 180, false}, {"256x192 limited range", 256, 192, true}};
  // Each call with the PSNR every plane must pass without noise, and the
  // gain over its noisy input it must reach with noise of 10.
  const struct {
    const char* function;
    Args args;
    double clean_db, gain_at_10;
  } calls[] = {{"NL4D", {}, 45.0, 0.0},
               {"NLMeans", {}, 80.0, 1.0},
               {"NLMeans", {{"motion_compensation", int64_t{1}}}, 75.0, 1.0}};
  for (const auto& c : clips) {
    ClipSpec spec = yuv(8, 1, 1);
    spec.scene = Scene::Cells;
    spec.pan_x = 2;
    spec.pan_y = 1;
    spec.width = c.width;
    spec.height = c.height;
    spec.frames = 8;
    spec.limited_range = c.limited;
    spec.noise = 0.0;
    const std::vector<FrameBytes> clean = frames(make_clip(core(), spec), spec.frames);
    for (const double sigma : {0.0, 5.0, 10.0}) {
      spec.noise = sigma / 255.0 / kNoiseDeviation;
      const std::vector<FrameBytes> noisy = frames(make_clip(core(), spec), spec.frames);
      const std::vector<double> before = plane_psnr(clean, noisy);
      for (const auto& call : calls) {
        const std::string what = std::string(c.name) + ", sigma " + std::to_string(int(sigma)) +
                                 ", " + call.function + (call.args.empty() ? "" : " with motion");
        SCOPED_TRACE(what);
        auto node =
            call_filter(core(), plugin(), call.function, make_clip(core(), spec), call.args);
        if (!node && device_missing(node.error())) LMX_MISSING(node.error());
        ASSERT_TRUE(node) << node.error();
        const std::vector<double> after = plane_psnr(clean, frames(*node, spec.frames));
        RecordProperty(what, ::testing::PrintToString(after));
        for (size_t p = 0; p < 3; ++p) {
          if (sigma == 0.0) {
            EXPECT_GT(after[p], call.clean_db) << "plane " << p;
          } else {
            EXPECT_GE(after[p], before[p]) << "plane " << p << ": worse than its noisy input";
            if (sigma == 10.0) {
              EXPECT_GE(after[p], before[p] + call.gain_at_10) << "plane " << p;
            }
          }
        }
      }
    }
  }
}

// The same cells filmed as a camera films them (ClipSpec::camera): chroma
// taken from the moved scene at the even luma positions, so the pans of an
// odd number of pixels move it by half a sample and alternate frames sample
// the other rows, and Gaussian noise in every plane, in limited range (blue's
// U and red's V at 240, where the noise reaches 255). Every plane of every
// call must end at or above its noisy input: the chroma noise reading took
// the cells' edges for 34 levels of noise where the noise was 10 (its
// matched reading left out every block the limits cut), and the default call
// ended 7 dB below its input in chroma, the spatial call 2 dB, the radius-1
// call 14 dB. Rows: even and odd pans and a still clip, sigma 5, 10 and 20,
// the calls whose windows see the cells differently.
TEST_F(FineTexture, CellsFilmedAsACameraDoesNeverEndBelowTheirInput) {
  const struct {
    int pan_x, pan_y;
    double sigma;
    const char* function;
    Args args;
  } rows[] = {
      {2, 1, 10.0, "NLMeans", {}},
      {2, 1, 10.0, "NLMeans", {{"temporal_radius", int64_t{0}}}},
      {2, 1, 10.0, "NLMeans", {{"temporal_radius", int64_t{1}}}},
      {2, 1, 10.0, "NLMeans", {{"motion_compensation", int64_t{1}}}},
      {2, 1, 5.0, "NLMeans", {{"preset", std::string("slow")}}},
      {1, 0, 20.0, "NLMeans", {{"temporal_radius", int64_t{1}}}},
      {1, 1, 20.0, "NLMeans", {}},
      {0, 0, 10.0, "NLMeans", {{"temporal_radius", int64_t{0}}}},
      {0, 0, 20.0, "NLMeans", {{"temporal_radius", int64_t{3}}}},
      {2, 1, 10.0, "NL4D", {}},
  };
  for (const auto& row : rows) {
    ClipSpec spec = yuv(8, 1, 1);
    spec.scene = Scene::Cells;
    spec.camera = true;
    spec.limited_range = true;
    spec.pan_x = row.pan_x;
    spec.pan_y = row.pan_y;
    spec.width = 320;
    spec.height = 180;
    spec.frames = 6;
    spec.noise = 0.0;
    std::string what = "pan " + std::to_string(row.pan_x) + "," + std::to_string(row.pan_y) +
                       ", sigma " + std::to_string(int(row.sigma)) + ", " + row.function;
    for (const Arg& a : row.args) {
      what += " " + a.key + "=" +
              std::visit([](const auto& v) { return ::testing::PrintToString(v); }, a.value);
    }
    SCOPED_TRACE(what);
    const std::vector<FrameBytes> clean = frames(make_clip(core(), spec), spec.frames);
    spec.noise = row.sigma / 255.0 / kNoiseDeviation;
    const std::vector<double> before =
        plane_psnr(clean, frames(make_clip(core(), spec), spec.frames));
    auto node = call_filter(core(), plugin(), row.function, make_clip(core(), spec), row.args);
    if (!node && device_missing(node.error())) LMX_MISSING(node.error());
    ASSERT_TRUE(node) << node.error();
    const std::vector<double> after = plane_psnr(clean, frames(*node, spec.frames));
    RecordProperty(what, ::testing::PrintToString(after));
    for (size_t p = 0; p < 3; ++p) {
      EXPECT_GE(after[p], before[p])
          << "plane " << p << ": " << after[p] << " dB, its input " << before[p];
    }
  }
}

// A clip whose neighbours are all copies of the frame (a held picture, a clip
// of one frame) brings the window nothing: the default call, whose window
// would reach two frames each way, gives the spatial call's frames. It used
// to filter them with the radius-2 strengths and ended 0.26 dB (luma) and
// 0.45 dB (chroma) below the spatial call.
TEST_F(FineTexture, AHeldPictureGivesTheSpatialCallsFrames) {
  for (const bool held : {true, false}) {
    ClipSpec cells = yuv(8, 1, 1);
    cells.scene = Scene::Cells;
    cells.camera = true;
    cells.limited_range = true;
    cells.noise = 10.0 / 255.0 / kNoiseDeviation;
    const ClipSpec spec = lone_window(cells, held);
    SCOPED_TRACE(held ? "a held picture of 4 frames" : "a clip of one frame");
    // The default preset (radius 2) and the slow one (radius 4, a wider
    // search), each beside the same call at radius 0.
    for (const Args& args : {Args{}, Args{{"preset", std::string("slow")}}}) {
      Args alone = args;
      alone.push_back({"temporal_radius", int64_t{0}});
      auto spatial = call_filter(core(), plugin(), "NLMeans", make_clip(core(), spec), alone);
      if (!spatial && device_missing(spatial.error())) LMX_MISSING(spatial.error());
      ASSERT_TRUE(spatial) << spatial.error();
      const std::vector<FrameBytes> want = frames(*spatial, spec.frames);
      auto node = call_filter(core(), plugin(), "NLMeans", make_clip(core(), spec), args);
      ASSERT_TRUE(node) << node.error();
      const std::vector<FrameBytes> got = frames(*node, spec.frames);
      for (size_t f = 0; f < want.size(); ++f) {
        for (size_t p = 0; p < 3; ++p) {
          EXPECT_EQ(got[f].planes[p], want[f].planes[p])
              << "frame " << f << ", plane " << p << (args.empty() ? "" : ", slow");
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumivex::test::filters
