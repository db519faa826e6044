// A static clip of a real photograph with fresh noise in every frame: the
// temporal window averages what the spatial window cannot, so at the same
// strength and radii the temporal stream ends closer to the clean clip than
// the spatial one, and a wider window closer still. A clip's first and last
// frames, whose windows are padded with copies of them, gain from the real
// frames they have.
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

// The fast variant on a still clip of a photograph at sigma 10, patch radius
// 4, search radius 2, strength 1.0 x sigma, five frames: the copies that pad
// a window past the clip's ends (the first frame repeated before it, the last
// repeated by the flush) weigh nothing, so the first and last frames gain
// from their real neighbours well past what the spatial window gains them
// (by 2.3 dB at radius 1, 3.7 at radius 2), and more with two on one side
// than with one. A copy weighed as a neighbour matched the centre perfectly
// and outweighed every real one: the ends gained what the spatial call gains,
// less with radius 2 than with 1 (on a pan of (2, 1): 2.02, 1.99 and 1.88 dB
// for the first frame at radius 0, 1 and 2).
TEST_F(TemporalQuality, TheClipsEndsGainFromTheirRealNeighbours) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  const test::Clip clean = test::pan_luma(*photo, 96, 64, 5, 150, 200, 0, 0);
  const double sigma = 10.0;
  const test::Clip noisy = test::add_noise(clean, sigma, 23);
  model::NlmParams params = test::spatial_params(StreamKind::Luma);
  params.patch_radius = 4;
  params.search_radius = 2;
  params.strength = static_cast<float>(sigma);
  // Gains of the first and the last frame.
  struct Ends {
    double first = 0.0, last = 0.0;
  };
  std::vector<Ends> by_radius;
  for (uint32_t r : {0u, 1u, 2u}) {
    params.temporal_radius = r;
    auto stream = test::build_stream(params, clean.width, clean.height, settings::Depth::Eight);
    ASSERT_TRUE(stream) << stream.error().chain();
    const auto outputs = test::denoise_clip(**stream, noisy, r);
    ASSERT_EQ(outputs.size(), clean.frames.size());
    const auto gain = [&](size_t f) {
      return test::psnr(outputs[f], clean.frames[f]) - test::psnr(noisy.frames[f], clean.frames[f]);
    };
    by_radius.push_back({.first = gain(0), .last = gain(outputs.size() - 1)});
  }
  SCOPED_TRACE(::testing::Message()
               << "first and last frame gains: r 0 " << by_radius[0].first << ", "
               << by_radius[0].last << " dB; r 1 " << by_radius[1].first << ", "
               << by_radius[1].last << " dB; r 2 " << by_radius[2].first << ", "
               << by_radius[2].last << " dB");
  for (uint32_t r : {1u, 2u}) {
    EXPECT_GT(by_radius[r].first, by_radius[0].first + 1.0) << "radius " << r;
    EXPECT_GT(by_radius[r].last, by_radius[0].last + 1.0) << "radius " << r;
  }
  EXPECT_GT(by_radius[2].first, by_radius[1].first + 0.5);
  EXPECT_GT(by_radius[2].last, by_radius[1].last + 0.5);
}

// The fast variant's centre pixel in a temporal window weighs at least 0.7 of
// what a true match of another frame weighs at the measured noise, no longer
// at least a fixed 0.3 of a perfect match: on the foliage of a photograph at
// sigma 20, still, the neighbours' true matches weigh 0.02 at a strength of
// 0.7 x sigma, which suits a window of frames, and the middle frame gains
// +5.9 dB at radius 1 and +6.6 at radius 2. The fixed floor outweighed those
// matches: at 0.7 x sigma it gained +3.3 and +4.4 dB, and at its own best
// strength (0.8 x sigma) +5.2 and +6.0, both below these bounds.
TEST_F(TemporalQuality, TheCentreWeighsWhatATrueMatchOfAnotherFrameWeighs) {
  const auto photo = test::load_kodak("kodim13.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  const test::Clip clean = test::pan_luma(*photo, 96, 64, 5, 100, 200, 0, 0);
  const double sigma = 20.0;
  const test::Clip noisy = test::add_noise(clean, sigma, 41);
  model::NlmParams params = test::spatial_params(StreamKind::Luma);
  params.patch_radius = 4;
  params.search_radius = 2;
  params.strength = 0.7f * static_cast<float>(sigma);
  const double bound[] = {0.0, 5.5, 6.3};
  for (uint32_t r : {1u, 2u}) {
    params.temporal_radius = r;
    auto stream = test::build_stream(params, clean.width, clean.height, settings::Depth::Eight);
    ASSERT_TRUE(stream) << stream.error().chain();
    const auto outputs = test::denoise_clip(**stream, noisy, r);
    ASSERT_EQ(outputs.size(), clean.frames.size());
    const double middle =
        test::psnr(outputs[2], clean.frames[2]) - test::psnr(noisy.frames[2], clean.frames[2]);
    EXPECT_GT(middle, bound[r]) << "radius " << r;
  }
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
