// Saturated detail a few pixels wide, filmed as a camera films it (the
// benchmarks' scenes: tools/quality/fine_colour.hpp), through the real core
// as a script calls the filters. Each row is a scene, a pan, a format, a noise
// level and a call; the call must end every plane at or above its noisy input
// and within 1.5 dB of the same call given the true level. The noise reading
// took such texture for noise: NL4D ended 3x3 red and blue cells panned by one
// pixel 4 to 5 dB below their input in chroma (18 dB below the same call given
// the true level), and NLMeans' default call 15 x 15 cells panned by one row 4
// to 5 dB below it, where the true level kept them.
//
// Strokes that do not repeat within the search leave the window's first frame
// no reading of its own; it takes the next frame's reading of it (without,
// the radius-1 call ended U 5 dB below its input on still strokes). A chroma
// stream also reads each frame against the frame two before, a whole sample
// away where an odd pan moved 4:2:0 chroma by half a sample (without, the
// default call ended V 15 dB below its input on strokes panned by 2,1).
//
// Blue's U at 240 reaches 255 under noise of 10 in 7 percent of the samples,
// which the reading leaves out, and the rest spread less than the noise:
// without giving back what the limit cut, NL4D "slow" ended one-pixel
// stripes of red and blue 2.5 dB of U short of the call given the truth.
//
// The rows cover every kind of scene (cells of several sizes and hues,
// stripes of one and two pixels in each direction, strokes on saturated
// grounds), still clips and pans by odd and even steps, 4:2:0, 4:2:2 and
// 4:4:4, 8 and 10 bits, and every call the README names for both filters.
#include "quality/fine_colour.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

using quality::FineColour;
using quality::FineKind;
using quality::FineScene;

struct Row {
  FineScene scene;
  int pan_x, pan_y;
  int ss_w, ss_h, bits;
  double sigma;  // 8-bit code values
  const char* function;
  Args args;
};

std::string describe(const Row& row) {
  std::string out = quality::fine_scene_name(row.scene) + ", pan " + std::to_string(row.pan_x) +
                    "," + std::to_string(row.pan_y) + ", " +
                    (row.ss_w ? (row.ss_h ? "4:2:0" : "4:2:2") : "4:4:4") + " " +
                    std::to_string(row.bits) + "-bit, sigma " +
                    std::to_string(static_cast<int>(row.sigma)) + ", " + row.function;
  for (const Arg& a : row.args) {
    out += " " + a.key + "=" +
           std::visit([](const auto& v) { return ::testing::PrintToString(v); }, a.value);
  }
  return out;
}

class FineColourTest : public HostTest {};

TEST_F(FineColourTest, EveryPlaneKeepsItsInputAndStaysNearTheTrueLevelsCall) {
  const FineScene cells2{.kind = FineKind::Cells, .size = 2, .size_y = 2};
  const FineScene cells3{.kind = FineKind::Cells, .size = 3, .size_y = 3};
  const FineScene cells4x2{.kind = FineKind::Cells, .size = 4, .size_y = 2};
  const FineScene cells5x3{.kind = FineKind::Cells, .size = 5, .size_y = 3, .b = FineColour::Green};
  const FineScene cells15{.kind = FineKind::Cells, .size = 15, .size_y = 15};
  const FineScene stripes1v{.kind = FineKind::StripesVertical, .size = 1, .size_y = 1};
  const FineScene stripes1d{.kind = FineKind::StripesDiagonal, .size = 1, .size_y = 1};
  const FineScene stripes2h{.kind = FineKind::StripesHorizontal, .size = 2, .size_y = 2};
  const FineScene stripes2d{.kind = FineKind::StripesDiagonal, .size = 2, .size_y = 2};
  const FineScene strokes{.kind = FineKind::Strokes,
                          .size = 1,
                          .size_y = 1,
                          .a = FineColour::Red,
                          .b = FineColour::Cyan};
  const FineScene strokes_on_blue{.kind = FineKind::Strokes,
                                  .size = 1,
                                  .size_y = 1,
                                  .a = FineColour::Blue,
                                  .b = FineColour::Yellow};
  const Args r1 = {{"temporal_radius", int64_t{1}}};
  const Args slow = {{"preset", std::string("slow")}};
  const Args mc = {{"motion_compensation", int64_t{1}}};
  const Args r0 = {{"temporal_radius", int64_t{0}}};
  const Row rows[] = {
      {cells3, 1, 0, 1, 1, 8, 10.0, "NL4D", {}},
      {cells3, 1, 0, 1, 1, 8, 10.0, "NLMeans", {}},
      {stripes2d, 0, 0, 1, 1, 8, 10.0, "NL4D", {}},
      {cells4x2, 0, 0, 1, 1, 8, 10.0, "NL4D", {}},
      {cells2, 2, 1, 1, 1, 8, 10.0, "NL4D", slow},
      {stripes1d, 0, 1, 1, 1, 8, 10.0, "NL4D", slow},
      {cells2, 0, 1, 1, 1, 8, 10.0, "NL4D", r1},
      {cells15, 0, 1, 1, 1, 8, 10.0, "NLMeans", {}},
      {cells15, 0, 1, 1, 1, 8, 10.0, "NLMeans", mc},
      {cells5x3, 3, 2, 1, 1, 8, 10.0, "NLMeans", r1},
      {stripes1v, 1, 0, 1, 1, 8, 10.0, "NLMeans", {}},
      {stripes2h, 3, 2, 1, 1, 8, 20.0, "NLMeans", r0},
      {strokes, 2, 1, 1, 1, 8, 10.0, "NLMeans", {}},
      {strokes_on_blue, 0, 0, 1, 1, 8, 10.0, "NLMeans", r1},
      {strokes, 2, 1, 1, 0, 8, 10.0, "NL4D", {}},
      {strokes, 1, 0, 0, 0, 8, 10.0, "NL4D", {}},
      {cells3, 1, 0, 1, 1, 10, 10.0, "NL4D", {}},
      {cells15, 0, 1, 1, 1, 10, 10.0, "NLMeans", slow},
  };

  for (const Row& row : rows) {
    const std::string what = describe(row);
    SCOPED_TRACE(what);
    ClipSpec spec = yuv(row.bits, row.ss_w, row.ss_h);
    spec.scene = Scene::Fine;
    spec.fine = row.scene;
    spec.pan_x = row.pan_x;
    spec.pan_y = row.pan_y;
    spec.width = 320;
    spec.height = 180;
    spec.frames = 6;
    spec.noise = 0.0;
    const std::vector<FrameBytes> clean = take_frames(api(), make_clip(core(), spec), spec.frames);
    spec.noise = row.sigma / 255.0 / kNoiseDeviation;
    const std::vector<double> before =
        plane_psnr(clean, take_frames(api(), make_clip(core(), spec), spec.frames), row.bits);
    Args given = row.args;
    given.push_back({"sigma", row.sigma / 255.0});
    std::vector<std::vector<double>> after;
    for (const Args& args : {row.args, given}) {
      auto node = call_filter(core(), plugin(), row.function, make_clip(core(), spec), args);
      if (!node && device_missing(node.error())) LMX_MISSING(node.error());
      ASSERT_TRUE(node) << node.error();
      after.push_back(plane_psnr(clean, take_frames(api(), *node, spec.frames), row.bits));
    }
    RecordProperty(what, ::testing::PrintToString(after));
    for (size_t p = 0; p < 3; ++p) {
      EXPECT_GE(after[0][p], before[p])
          << "plane " << p << ": " << after[0][p] << " dB, its input " << before[p];
      EXPECT_GE(after[0][p], after[1][p] - 1.5)
          << "plane " << p << ": " << after[0][p] << " dB, given the true level " << after[1][p];
    }
  }
}

}  // namespace
}  // namespace lumivex::test::filters
