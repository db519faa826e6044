// Spatial NL-means on a noisy clip panned across a real photograph lowers the
// error against the clean clip, with each kind of guide frame.
#include <gtest/gtest.h>

#include "streams/nlmeans/denoiser.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::nlmeans {
namespace {

class NlmStreamQuality : public test::DeviceTest {};

TEST_F(NlmStreamQuality, DenoisingAPannedPhotographLowersItsError) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  const test::Clip clean = test::pan_luma(*photo, 64, 48, 3, 180, 220, 3, 1);
  const double sigma = 15.0;
  const test::Clip noisy = test::add_noise(clean, sigma, 1234);

  struct Case {
    const char* name;
    PrefilterMode prefilter;
  };
  const Case cases[] = {
      {"no guide", PrefilterMode::none()},
      {"bilateral guide", PrefilterMode::bilateral(1.0f, 0.1f)},
      {"nl-means pilot guide", PrefilterMode::nlm_spatial(0.4f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NlmParams params = test::spatial_params(StreamKind::Luma);
    params.patch_radius = 3;
    params.strength = 1.2f * static_cast<float>(sigma);
    params.prefilter = c.prefilter;
    LMX_STREAM_OR_SKIP(stream, params, clean.width, clean.height, Depth::Eight);
    test::expect_psnr_gain(test::denoise_clip(stream, noisy, 0), noisy, clean, 2.0);
  }
}

}  // namespace
}  // namespace lumivex::core::nlmeans
