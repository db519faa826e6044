// NL-means streams on noisy clips panned across a real photograph, one table
// of cases: spatial with each kind of guide frame, separable (patch radius 9)
// spatially and with a temporal window, and motion-compensated with direct
// and with chained estimation. Each case must end closer to the clean clip
// than its baseline by a margin: the noisy clip itself, frame by frame, or
// the same stream without motion compensation, over the clip. The hq
// variant's block confidence judges the candidates the main pass weighs, so
// a picture that moves within the search radius keeps its neighbours, and
// the pixels of the motion blocks that reach past the frame's edge keep
// theirs when the picture moves, and so do the edges of a pan, whose
// neighbours' patches past the edge leave out what lies outside.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "streams/nlmeans/denoiser.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::Depth;
using settings::MotionCompensationMode;
using settings::MotionEstimation;
using settings::MotionSearch;
using settings::PrefilterMode;
using settings::StreamKind;
namespace {

class NlmStreamQuality : public test::DeviceTest {};

// The hq variant as the plug-in's presets make it: its own noise reading,
// strength and floor, the temporal confidence.
settings::HqParams measuring_hq() {
  return settings::HqParams{.auto_strength = true,
                            .noise_floor = true,
                            .sigma_override = std::nullopt,
                            .temporal_confidence = true,
                            .windowed_noise_estimation = true};
}

// The clip: a window of the photograph moving by (dx, dy) per frame, with
// Gaussian noise of sigma from a fixed seed.
struct Pan {
  uint32_t width, height, frames, x0, y0;
  int32_t dx, dy;
  double sigma;
  uint32_t seed;
};

// What a case must beat.
enum class Baseline {
  Noisy,          // every output frame, by gain_db
  WithoutMotion,  // the mean PSNR of the same stream without motion compensation, by gain_db
};

struct Case {
  const char* name;
  Pan pan;
  uint32_t patch_radius, temporal_radius;
  PrefilterMode prefilter;
  std::optional<MotionEstimation> motion;
  bool separable;  // the stream must take the separable road
  Baseline baseline;
  double gain_db;
};

model::NlmParams params_of(const Case& c) {
  model::NlmParams params = test::spatial_params(StreamKind::Luma);
  params.search_radius = 2;
  params.patch_radius = c.patch_radius;
  params.temporal_radius = c.temporal_radius;
  params.strength = 1.2f * static_cast<float>(c.pan.sigma);
  params.prefilter = c.prefilter;
  return params;
}

TEST_F(NlmStreamQuality, DenoisingAPannedPhotographLowersItsError) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");

  const Pan spatial{64, 48, 3, 180, 220, 3, 1, 15.0, 1234};
  const Pan separable{48, 40, 4, 180, 220, 2, 1, 15.0, 4321};
  const Pan moving{64, 48, 7, 150, 200, 3, 1, 20.0, 91};
  const auto none = PrefilterMode::none();
  const auto bilateral = PrefilterMode::bilateral(1.0f, 0.1f);
  const auto pilot = PrefilterMode::nlm_spatial(0.4f);
  const auto automatic = MotionEstimation::automatic();
  using enum Baseline;
  const Case cases[] = {
      {"spatial, no guide", spatial, 3, 0, none, {}, false, Noisy, 2.0},
      {"spatial, bilateral guide", spatial, 3, 0, bilateral, {}, false, Noisy, 2.0},
      {"spatial, nl-means pilot guide", spatial, 3, 0, pilot, {}, false, Noisy, 2.0},
      {"separable, spatial", separable, 9, 0, none, {}, true, Noisy, 2.0},
      {"separable, temporal radius 1", separable, 9, 1, none, {}, true, Noisy, 2.0},
      {"separable, temporal radius 1, bilateral", separable, 9, 1, bilateral, {}, true, Noisy, 2.0},
      {"motion, direct, r 2", moving, 1, 2, none, automatic, false, WithoutMotion, 0.5},
      {"motion, chained, r 3", moving, 1, 3, none, automatic, false, WithoutMotion, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pan& p = c.pan;
    const test::Clip clean =
        test::pan_luma(*photo, p.width, p.height, p.frames, p.x0, p.y0, p.dx, p.dy);
    const test::Clip noisy = test::add_noise(clean, p.sigma, p.seed);
    model::NlmParams params = params_of(c);
    if (c.baseline == WithoutMotion) {
      const auto still = test::denoised_psnr(clean, noisy, params);
      params.motion_compensation =
          MotionCompensationMode::with(MotionSearch{16, 8, 4, 2, *c.motion});
      const auto moved = test::denoised_psnr(clean, noisy, params);
      ASSERT_TRUE(still && moved);
      EXPECT_GT(*moved, *still + c.gain_db)
          << "without motion " << *still << " dB, with " << *moved << " dB";
      continue;
    }
    LMX_STREAM_OR_SKIP(stream, params, clean.width, clean.height, Depth::Eight);
    ASSERT_EQ(stream.use_separable(), c.separable);
    // Output k is frame k; the last r frames come from the flush.
    test::expect_psnr_gain(test::denoise_clip(stream, noisy, c.temporal_radius), noisy, clean,
                           c.gain_db);
  }
}

// The hq variant (noise measured, strength from the measured level, block
// confidence of the neighbours) at radius 1, search radius 2, patch radius
// 4, on a 96x64 pan of (2, 1) pixels a frame at sigma 10 and on the same
// picture held still: its neighbours' candidates lie within the search
// radius either way, so the pan gains close to what the still clip gains
// (+4.5 against +5.4 dB; the picture entering at the edges has no match) and
// far more than the spatial window (+1.7). The confidence compared each block
// with the neighbour at the same place, where a moved picture never matches,
// and the pan gained little more than the spatial window (+1.9 dB).
TEST_F(NlmStreamQuality, TheHqVariantKeepsTheNeighboursOfAPan) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  const double sigma = 10.0;
  const uint32_t frames = 6;
  model::NlmParams params = test::spatial_params(StreamKind::Luma);
  params.search_radius = 2;
  params.patch_radius = 4;
  params.strength = 0.45f;
  params.hq = measuring_hq();
  // The mean gain of the stream over the clip, panned or still at the pan's
  // middle frame.
  const auto gain = [&](uint32_t radius, int32_t dx, int32_t dy) -> std::optional<double> {
    const uint32_t at = frames / 2;
    const test::Clip clean = test::pan_luma(*photo, 96, 64, frames, 150 + (dx == 0 ? 2 * at : 0),
                                            200 + (dy == 0 ? at : 0), dx, dy);
    const test::Clip noisy = test::add_noise(clean, sigma, 29);
    params.temporal_radius = radius;
    const auto denoised = test::denoised_psnr(clean, noisy, params);
    if (!denoised) return std::nullopt;
    double before = 0.0;
    for (size_t f = 0; f < clean.frames.size(); ++f) {
      before += test::psnr(noisy.frames[f], clean.frames[f]);
    }
    return *denoised - before / static_cast<double>(clean.frames.size());
  };
  const auto spatial = gain(0, 2, 1);
  const auto panned = gain(1, 2, 1);
  const auto still = gain(1, 0, 0);
  ASSERT_TRUE(spatial && panned && still);
  SCOPED_TRACE(::testing::Message() << "spatial " << *spatial << " dB, panned " << *panned
                                    << " dB, still " << *still << " dB");
  EXPECT_GT(*panned, *still - 1.2);
  EXPECT_GT(*panned, *spatial + 2.0);
}

// The hq variant with motion compensation at radius 1 and search radius 0
// (its neighbours' candidates are the compensated pixels alone) on a 100x60
// pan of (2, 1) pixels a frame at sigma 10, and on the same picture held
// still. The motion grid's last two block columns and rows reach past the
// right and bottom edges; the pixels they own (x >= 88 or y >= 48) move by
// the vector of the nearest block wholly inside the frame and are judged by
// its confidence, and gain 1.3 dB less on the pan than still (the picture
// entering there has no match, and the patches reaching past the edge
// compare clamped copies). Moved and judged by their own blocks, matched on
// clamped copies of the edge that differ between the frames even at the
// true vector, they gained 2.2 dB less (1.6 with the confidence alone
// taken from the inner block).
TEST_F(NlmStreamQuality, TheEdgesOfAMotionCompensatedPanKeepTheirNeighbours) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  constexpr uint32_t kW = 100, kH = 60, kFrames = 5, kEdgeX = 88, kEdgeY = 48;
  const double sigma = 10.0;
  model::NlmParams params = test::spatial_params(StreamKind::Luma);
  params.search_radius = 0;
  params.patch_radius = 4;
  params.temporal_radius = 1;
  params.strength = 0.7f;
  params.hq = measuring_hq();
  params.motion_compensation =
      MotionCompensationMode::with(MotionSearch{16, 8, 4, 2, MotionEstimation::automatic()});
  std::vector<uint32_t> edge;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      if (x >= kEdgeX || y >= kEdgeY) edge.push_back(y * kW + x);
    }
  }
  // The gain of the middle frame over the edge strip, panned or still at
  // the pan's middle frame.
  const auto edge_gain = [&](int32_t dx, int32_t dy) -> std::optional<double> {
    const uint32_t at = kFrames / 2;
    const test::Clip clean = test::pan_luma(*photo, kW, kH, kFrames, 150 + (dx == 0 ? 2 * at : 0),
                                            200 + (dy == 0 ? at : 0), dx, dy);
    const test::Clip noisy = test::add_noise(clean, sigma, 53);
    auto stream = test::build_stream(params, kW, kH, Depth::Eight);
    EXPECT_TRUE(stream) << stream.error().chain();
    if (!stream) return std::nullopt;
    const auto outputs = test::denoise_clip(**stream, noisy, 1);
    if (outputs.size() != kFrames) return std::nullopt;
    return 20.0 * std::log10(test::rmse_over(noisy.frames[at], clean.frames[at], edge) /
                             test::rmse_over(outputs[at], clean.frames[at], edge));
  };
  const auto panned = edge_gain(2, 1);
  const auto still = edge_gain(0, 0);
  ASSERT_TRUE(panned && still);
  EXPECT_GT(*panned, *still - 1.6)
      << "the edge strip gains " << *panned << " dB panned, " << *still << " dB still";
}

// The hq variant at radius 1 (search radius 2, patch radius 4) on a 320x180
// pan of (2, 1) pixels a frame at sigma 10, and on the same picture held
// still: in strips 12 pixels wide along each edge of the middle four frames
// the pan gains within 0.5 dB of the still clip (0.14 to 0.34 dB less). A
// neighbour's patch reaching past the frame's edge compared clamped copies of
// two different pictures, which differ even at the true offset on a moving
// picture (on a still one they match), and a candidate past the edge was a
// copy of another pixel: the strips gained 0.77 to 0.91 dB less on the pan.
TEST_F(NlmStreamQuality, TheEdgesOfAPanGainWhatTheStillClipsDo) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  constexpr uint32_t kW = 320, kH = 180, kFrames = 6, kStrip = 12;
  model::NlmParams params = test::spatial_params(StreamKind::Luma);
  params.search_radius = 2;
  params.patch_radius = 4;
  params.temporal_radius = 1;
  params.strength = 0.75f;
  params.hq = measuring_hq();
  struct Strip {
    const char* name;
    std::vector<uint32_t> pixels;
  };
  Strip strips[] = {{"left", {}}, {"right", {}}, {"top", {}}, {"bottom", {}}};
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const uint32_t i = y * kW + x;
      if (x < kStrip) strips[0].pixels.push_back(i);
      if (x >= kW - kStrip) strips[1].pixels.push_back(i);
      if (y < kStrip) strips[2].pixels.push_back(i);
      if (y >= kH - kStrip) strips[3].pixels.push_back(i);
    }
  }
  // The mean gain of the middle four frames over each strip, panned or still
  // at the pan's middle frame.
  const auto strip_gains = [&](int32_t dx, int32_t dy) -> std::optional<std::vector<double>> {
    const uint32_t at = kFrames / 2;
    const test::Clip clean = test::pan_luma(*photo, kW, kH, kFrames, 150 + (dx == 0 ? 2 * at : 0),
                                            200 + (dy == 0 ? at : 0), dx, dy);
    const test::Clip noisy = test::add_noise(clean, 10.0, 53);
    auto stream = test::build_stream(params, kW, kH, Depth::Eight);
    EXPECT_TRUE(stream) << stream.error().chain();
    if (!stream) return std::nullopt;
    const auto outputs = test::denoise_clip(**stream, noisy, 1);
    if (outputs.size() != kFrames) return std::nullopt;
    std::vector<double> gains;
    for (const Strip& s : strips) {
      double sum = 0.0;
      for (uint32_t f = 1; f + 1 < kFrames; ++f) {
        sum += 20.0 * std::log10(test::rmse_over(noisy.frames[f], clean.frames[f], s.pixels) /
                                 test::rmse_over(outputs[f], clean.frames[f], s.pixels));
      }
      gains.push_back(sum / (kFrames - 2));
    }
    return gains;
  };
  const auto panned = strip_gains(2, 1);
  const auto still = strip_gains(0, 0);
  ASSERT_TRUE(panned && still);
  for (size_t i = 0; i < std::size(strips); ++i) {
    EXPECT_GT((*panned)[i], (*still)[i] - 0.5)
        << "the " << strips[i].name << " strip gains " << (*panned)[i] << " dB panned, "
        << (*still)[i] << " dB still";
  }
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
