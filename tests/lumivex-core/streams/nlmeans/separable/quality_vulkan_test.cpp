// Separable NL-means (patch radius 9) on a noisy clip panned across a real
// photograph lowers the error against the clean clip, spatially and with a
// temporal window, with and without a guide.
#include <gtest/gtest.h>

#include "streams/nlmeans/denoiser.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::nlmeans {
namespace {

class NlmSeparableQuality : public test::DeviceTest {};

TEST_F(NlmSeparableQuality, DenoisingAPannedPhotographLowersItsError) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  const test::Clip clean = test::pan_luma(*photo, 48, 40, 4, 180, 220, 2, 1);
  const double sigma = 15.0;
  const test::Clip noisy = test::add_noise(clean, sigma, 4321);

  struct Case {
    const char* name;
    uint32_t temporal_radius;
    PrefilterMode prefilter;
  };
  const Case cases[] = {
      {"spatial", 0, PrefilterMode::none()},
      {"temporal radius 1", 1, PrefilterMode::none()},
      {"temporal radius 1, bilateral guide", 1, PrefilterMode::bilateral(1.0f, 0.1f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NlmParams params = test::spatial_params(StreamKind::Luma);
    params.temporal_radius = c.temporal_radius;
    params.search_radius = 2;
    params.patch_radius = 9;
    params.strength = 1.2f * static_cast<float>(sigma);
    params.prefilter = c.prefilter;
    LMX_STREAM_OR_SKIP(stream, params, clean.width, clean.height, Depth::Eight);
    ASSERT_TRUE(stream.use_separable());

    // Output k is frame k; the last r frames come from the flush.
    test::expect_psnr_gain(test::denoise_clip(stream, noisy, c.temporal_radius), noisy, clean, 2.0);
  }
}

}  // namespace
}  // namespace lumivex::core::nlmeans
