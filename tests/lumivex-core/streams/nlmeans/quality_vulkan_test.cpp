// NL-means streams on noisy clips panned across a real photograph, one table
// of cases: spatial with each kind of guide frame, separable (patch radius 9)
// spatially and with a temporal window, and motion-compensated with direct
// and with chained estimation. Each case must end closer to the clean clip
// than its baseline by a margin: the noisy clip itself, frame by frame, or
// the same stream without motion compensation, over the clip.
#include <gtest/gtest.h>

#include <optional>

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

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
