// A static clip of a real photograph with fresh noise in every frame: the
// temporal window averages what the spatial window cannot, so at the same
// strength and radii the temporal stream ends closer to the clean clip than
// the spatial one, and a wider window closer still.
#include <gtest/gtest.h>

#include <vector>

#include "streams/nlmeans/denoiser.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::StreamKind;
namespace {

class TemporalQuality : public test::DeviceTest {};

TEST_F(TemporalQuality, AStaticNoisyClipDenoisesBetterTemporallyThanSpatially) {
  const auto photo = test::load_kodak("kodim23.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  const test::Clip clean = test::pan_luma(*photo, 48, 32, 5, 200, 150, 0, 0);
  const double sigma = 20.0;
  const test::Clip noisy = test::add_noise(clean, sigma, 77);
  double noisy_psnr = 0.0;
  for (size_t f = 0; f < clean.frames.size(); ++f) {
    noisy_psnr += test::psnr(noisy.frames[f], clean.frames[f]);
  }
  noisy_psnr /= static_cast<double>(clean.frames.size());

  model::NlmParams params = test::spatial_params(StreamKind::Luma);
  params.patch_radius = 1;
  params.search_radius = 2;
  params.strength = 1.2f * static_cast<float>(sigma);
  std::vector<double> by_radius;
  for (uint32_t r : {0u, 1u, 2u}) {
    params.temporal_radius = r;
    auto p = test::denoised_psnr(clean, noisy, params);
    ASSERT_TRUE(p) << "temporal_radius " << r;
    by_radius.push_back(*p);
  }
  SCOPED_TRACE(::testing::Message()
               << "noisy " << noisy_psnr << " dB, r 0: " << by_radius[0]
               << " dB, r 1: " << by_radius[1] << " dB, r 2: " << by_radius[2] << " dB");
  EXPECT_GT(by_radius[0], noisy_psnr + 1.0);
  EXPECT_GT(by_radius[1], by_radius[0] + 0.5);
  EXPECT_GT(by_radius[2], by_radius[1]);
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
