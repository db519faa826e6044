// The noise a stream measures decides how hard it filters, so a level read
// too high leaves a clip worse than its noise. Through the real core and the
// plug-in, as a script calls them: on real photographs, still and panned by up
// to two pixels a frame, with the light noise where an over-read costs most
// and a picture half of clipped sky, the default call, NLMeans' "slow" preset
// and NL4D's default each come closer to the clean clip than the noisy one.
// (Before each block was measured against its match, the default call lost
// 5.3 and 4.8 dB on the two pans here, "slow" 6.2 and 5.4 dB, NL4D 2.5 and
// 2.0 dB.)
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clip.hpp"
#include "host.hpp"
#include "quality/photo_clip.hpp"
#include "support/require.hpp"

namespace lmx_denoise {
namespace {

using Luma = lumivex::quality::LumaClip;

constexpr uint32_t kWidth = 192, kHeight = 128;

// Luma PSNR of lmx.<filter>(clip, channel_mode="luma", args) against the
// clean clip.
double filtered_psnr(Host& host, const Clip& noisy, const Clip& clean, const std::string& filter,
                     std::vector<std::string> args) {
  args.insert(args.begin(), "channel_mode=luma");
  auto source = host.source(noisy);
  EXPECT_TRUE(source) << source.error();
  if (!source) return 0;
  auto node = host.call(filter, *source, args);
  EXPECT_TRUE(node) << node.error();
  if (!node) return 0;
  Clip out;
  out.format = noisy.format;
  for (int n = 0; n < host.info(*node).numFrames; ++n) {
    auto frame = host.frame(*node, n);
    EXPECT_TRUE(frame) << "frame " << n << ": " << frame.error();
    if (!frame) return 0;
    out.frames.push_back(std::move(*frame));
  }
  return psnr(clean, out, 0, 0);
}

struct Case {
  const char* photo;
  uint32_t x0, y0;  // where the window starts on the photograph mirrored
  int32_t dx, dy;   // pixels it moves a frame
  double sigma;
};

// A clean pan of `frames` frames across the mirrored photograph and the same
// with noise of `sigma` from `seed`; nothing when the photograph is not
// there.
struct PanPair {
  Clip clean, noisy;
};
std::optional<PanPair> noisy_pan(const char* name, uint32_t x0, uint32_t y0, int32_t dx, int32_t dy,
                                 uint32_t frames, double sigma, uint32_t seed) {
  const auto photo = lumivex::quality::load_kodak(std::string(name) + ".ppm");
  if (!photo) return std::nullopt;
  const Luma clean = lumivex::quality::pan_luma(lumivex::quality::mirrored(*photo), kWidth, kHeight,
                                                frames, x0, y0, dx, dy);
  return PanPair{luma_only_clip(int{kWidth}, int{kHeight}, clean.frames),
                 luma_only_clip(int{kWidth}, int{kHeight},
                                lumivex::quality::add_noise(clean, sigma, seed).frames)};
}

TEST(NoiseQuality, NoCallLeavesAPhotographWorseThanItsNoise) {
  const Case cases[] = {
      {"kodim05", 100, 80, 2, 1, 5.0},   // fine detail, panned
      {"kodim13", 100, 80, 2, 1, 5.0},   // foliage, panned
      {"kodim01", 100, 80, 0, 0, 10.0},  // texture, still
      {"kodim20", 150, 150, 0, 0, 5.0},  // flat clipped sky over the aircraft, still
  };
  const struct {
    const char* filter;
    std::vector<std::string> args;
  } calls[] = {{"NLMeans", {}}, {"NLMeans", {"preset=slow"}}, {"NL4D", {}}};

  auto host = Host::open(LMX_VS_CORE_LIBRARY, LMX_PLUGIN_PATH);
  if (!host) {
    LMX_MISSING("no VapourSynth core: " + host.error());
    return;
  }
  for (const Case& c : cases) {
    const auto pan = noisy_pan(c.photo, c.x0, c.y0, c.dx, c.dy, 10, c.sigma, 1);
    if (!pan) {
      LMX_MISSING(std::string(c.photo) + ".ppm missing (LUMIVEX_TEST_DATA names the photographs)");
      return;
    }
    const Clip& clean = pan->clean;
    const Clip& noisy = pan->noisy;
    const double before = psnr(clean, noisy, 0, 0);
    for (const auto& call : calls) {
      const std::string what = std::string(call.filter) + (call.args.empty() ? "" : " slow") +
                               " on " + c.photo + " panned by " + std::to_string(c.dx) + "," +
                               std::to_string(c.dy) + ", sigma " + std::to_string(c.sigma);
      SCOPED_TRACE(what);
      const double after = filtered_psnr(**host, noisy, clean, call.filter, call.args);
      RecordProperty(what, std::to_string(after - before));
      EXPECT_GT(after, before) << after - before << " dB";
    }
  }
}

// Motion beyond the reach of the searches (the motion search reaches about
// 12 pixels a frame, the noise reading's match 7): a neighbour the motion
// cannot follow may cost at most what leaving it out costs, so NL4D's default
// (temporal radius 2) gains at least what its "fast" preset (radius 1) gains
// and NLMeans with motion compensation what it gains without, and no call
// leaves the clip worse than its noise. Before the default chained its motion
// and the noise reading left out what moved past its match, the default
// gained 3.1 dB here at 7,3 where "fast" gained 5.3 (its neighbours two frames
// away were searched directly, 14,6 pixels off), and at 13,-9 and 0,16 the
// motion read as noise: NL4D lost up to 3.4 dB, NLMeans with motion
// compensation 0.2 dB, and each wider call fell below the narrower one. At
// 11,11 the default's trajectory grids, which needed matches in three of
// their four frames, fell back whole to spatial groups where "fast"'s kept
// their near neighbours: 0.4 dB below "fast". On kodim23's smooth picture the
// wrong vectors of a 16 pixel pan pass the confidence gate, and the default,
// whose grids held every match they found, lost 0.8 dB to "fast" at 16,0 and
// 0,16 (it takes a match now only where it is nearer than the spatial patch
// it displaces).
TEST(NoiseQuality, MotionBeyondTheSearchCostsNoMoreThanLeavingTheNeighbourOut) {
  // Windows start where the pan stays on the mirrored photograph.
  const struct {
    const char* photo;
    uint32_t x0, y0;
    int32_t dx, dy;
    bool nlmeans;  // also compare NLMeans without and with motion compensation
  } cases[] = {{"kodim05", 300, 220, 7, 3, true},   {"kodim05", 300, 220, 13, -9, true},
               {"kodim05", 300, 220, 0, 16, true},  {"kodim05", 300, 220, 11, 11, true},
               {"kodim23", 616, 448, 16, 0, false}, {"kodim23", 672, 392, 0, 16, false}};
  // Two calls, the second with the wider reach of frames or of motion.
  const struct {
    const char* filter;
    std::vector<std::string> narrow, wide;
  } pairs[] = {{"NL4D", {"preset=fast"}, {}}, {"NLMeans", {}, {"motion_compensation=1"}}};
  // What the wider call may lose to the narrower one: rounding and the
  // noise of a small clip, far below the losses the faults cost.
  constexpr double kSlack = 0.1;

  auto host = Host::open(LMX_VS_CORE_LIBRARY, LMX_PLUGIN_PATH);
  if (!host) {
    LMX_MISSING("no VapourSynth core: " + host.error());
    return;
  }
  for (const auto& c : cases) {
    const auto pan = noisy_pan(c.photo, c.x0, c.y0, c.dx, c.dy, 8, 10.0, 2);
    if (!pan) {
      LMX_MISSING(std::string(c.photo) + ".ppm missing (LUMIVEX_TEST_DATA names the photographs)");
      return;
    }
    const Clip& clean = pan->clean;
    const Clip& noisy = pan->noisy;
    const double before = psnr(clean, noisy, 0, 0);
    for (const auto& pair : pairs) {
      if (std::string(pair.filter) == "NLMeans" && !c.nlmeans) continue;
      const std::string what = std::string(pair.filter) + " on " + c.photo + " panned by " +
                               std::to_string(c.dx) + "," + std::to_string(c.dy);
      SCOPED_TRACE(what);
      const double narrow = filtered_psnr(**host, noisy, clean, pair.filter, pair.narrow) - before;
      const double wide = filtered_psnr(**host, noisy, clean, pair.filter, pair.wide) - before;
      RecordProperty(what, std::to_string(narrow) + " / " + std::to_string(wide));
      EXPECT_GT(narrow, 0.0);
      EXPECT_GT(wide, 0.0);
      EXPECT_GE(wide, narrow - kSlack) << "narrow " << narrow << " dB, wide " << wide << " dB";
    }
  }
}

}  // namespace
}  // namespace lmx_denoise
