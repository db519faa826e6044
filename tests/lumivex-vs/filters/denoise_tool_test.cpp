// The runner's own parts: the made clip is the photograph's pan with noise of
// the asked sigma, the same for the same seed, its held pictures repeat the
// frame before them, and YUV4MPEG2 files read back as written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "clip.hpp"
#include "support/require.hpp"
#include "synth.hpp"
#include "y4m.hpp"

namespace lmx_denoise {
namespace {

namespace fs = std::filesystem;

fs::path kodak(const char* name) {
  const char* data = std::getenv("LUMIVEX_TEST_DATA");
  return fs::path(data ? data : "") / "kodak" / name;
}

// A 64x48 pan of kodim13 with noise of 8.
SynthOptions small_pan(int frames) {
  SynthOptions o;
  o.image = kodak("kodim13.ppm");
  o.width = 64;
  o.height = 48;
  o.frames = frames;
  o.sigma = 8;
  return o;
}

TEST(DenoiseTool, MadeClipHasTheAskedNoiseAndIsReproducible) {
  SynthOptions o = small_pan(4);
  if (!fs::exists(o.image)) {
    LMX_MISSING(o.image.string() + " missing (LUMIVEX_TEST_DATA names the photographs)");
    return;
  }
  o.seed = 5;
  auto a = make_synthetic(o);
  ASSERT_TRUE(a) << a.error();
  auto b = make_synthetic(o);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->noisy.frames, b->noisy.frames);
  ASSERT_EQ(a->clean.frames.size(), 4u);
  EXPECT_EQ(a->clean.frames[0][1].size(), 32u * 24u);
  // The window moves: consecutive clean frames differ.
  EXPECT_NE(a->clean.frames[0][0], a->clean.frames[1][0]);
  // PSNR of sigma 8 noise on 8-bit samples is about 30 dB (clipping at the
  // ends of the range lowers the noise a little).
  const double expected = 10 * std::log10(255.0 * 255.0 / 64.0);
  EXPECT_NEAR(psnr(a->clean, a->noisy, 0, 2), expected, 0.5);
  EXPECT_TRUE(std::isinf(psnr(a->clean, a->clean, 0, 2)));
  o.seed = 6;
  auto c = make_synthetic(o);
  ASSERT_TRUE(c);
  EXPECT_NE(a->noisy.frames, c->noisy.frames);
}

// Every hold_every-th frame shows the one before it again, noise and all,
// and the scene moves on from where it stopped: the clip is the clip without
// holds with those frames repeated.
TEST(DenoiseTool, HeldPicturesRepeatTheFrameBeforeThem) {
  SynthOptions o = small_pan(7);
  if (!fs::exists(o.image)) {
    LMX_MISSING(o.image.string() + " missing (LUMIVEX_TEST_DATA names the photographs)");
    return;
  }
  auto plain = make_synthetic(o);
  ASSERT_TRUE(plain) << plain.error();
  o.hold_every = 3;
  auto held = make_synthetic(o);
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ(held->noisy.frames.size(), 7u);
  // Frames 2 and 5 are held.
  const size_t shows[] = {0, 1, 1, 2, 3, 3, 4};
  for (size_t n = 0; n < 7; ++n) {
    EXPECT_EQ(held->clean.frames[n], plain->clean.frames[shows[n]]) << "frame " << n;
    EXPECT_EQ(held->noisy.frames[n], plain->noisy.frames[shows[n]]) << "frame " << n;
  }
}

TEST(DenoiseTool, Y4mRoundTrips) {
  Clip clip;
  clip.format.width = 6;
  clip.format.height = 4;
  clip.format.bits = 10;
  clip.format.ss_w = 1;
  clip.format.ss_h = 0;
  clip.format.fps_num = 30000;
  clip.format.fps_den = 1001;
  for (int n = 0; n < 2; ++n) {
    Frame f;
    for (int p = 0; p < 3; ++p) {
      std::vector<uint8_t> plane(clip.format.plane_bytes(p));
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 7 + n + p);
      f.push_back(plane);
    }
    clip.frames.push_back(f);
  }
  const fs::path path = fs::temp_directory_path() / ("lmx-y4m-" + std::to_string(getpid()));
  ASSERT_TRUE(write_y4m(path, clip));
  auto back = read_y4m(path);
  fs::remove(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->format.width, 6);
  EXPECT_EQ(back->format.bits, 10);
  EXPECT_EQ(back->format.ss_h, 0);
  EXPECT_EQ(back->format.fps_num, 30000);
  EXPECT_EQ(back->frames, clip.frames);
}

}  // namespace
}  // namespace lmx_denoise
