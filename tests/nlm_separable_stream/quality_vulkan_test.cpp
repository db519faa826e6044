// Separable NL-means (patch radius 9) on a noisy clip panned across a real
// photograph lowers the error against the clean clip, spatially and with a
// temporal window, with and without a guide.
#include <gtest/gtest.h>

#include <vector>

#include "nlm_support/stream_support.hpp"
#include "nlmeans/denoiser.hpp"
#include "support/require.hpp"

namespace lumivex::core::nlmeans {
namespace {

class NlmSeparableQuality : public test::DeviceTest {};

// Runs the same noisy clip through three settings and compares each output frame with the clean
// frame of the same index, so a lost, extra or shifted frame would spoil the comparison.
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
    // Each case needs its own client because the denoiser takes it over by move.
    auto client = test::open_cpu_client();
    if (!client) LMX_MISSING("no Vulkan CPU adapter");
    NlmParams params = test::spatial_params(StreamKind::Luma);
    params.temporal_radius = c.temporal_radius;
    params.search_radius = 2;
    params.patch_radius = 9;
    // The strength follows the added noise: 1.2 x 15 = 18.
    params.strength = 1.2f * static_cast<float>(sigma);
    params.prefilter = c.prefilter;
    auto stream = NlmDenoiser::with_output_format(std::move(*client), params, clean.width,
                                                  clean.height, Depth::Eight);
    ASSERT_TRUE(stream) << stream.error().chain();
    // Without this check the test could pass on the fused road and say nothing about the separable
    // one.
    ASSERT_TRUE((*stream)->use_separable());

    // Output k is frame k; the last r frames come from the flush.
    std::vector<std::vector<uint8_t>> outputs;
    for (const auto& frame : noisy.frames) {
      const PlaneView planes[] = {frame};
      ASSERT_TRUE((*stream)->push_frame_wire(planes, Depth::Eight));
      auto pending = (*stream)->denoise_submit();
      ASSERT_TRUE(pending) << pending.error().chain();
      // An empty result is no error: a temporal window can still be waiting for later frames.
      if (!pending->has_value()) continue;
      auto out = std::move(**pending).wait();
      ASSERT_TRUE(out) << out.error().chain();
      outputs.push_back(std::get<ByteBuffer>(out->data));
    }
    ASSERT_TRUE((*stream)->flush(
        [&](FrameOutput out) { outputs.push_back(std::get<ByteBuffer>(out.data)); }));
    // Has to be fatal, since the loop below uses one index for the outputs, the noisy and the
    // clean frames.
    ASSERT_EQ(outputs.size(), noisy.frames.size());
    for (size_t f = 0; f < outputs.size(); ++f) {
      const double before = test::psnr(noisy.frames[f], clean.frames[f]);
      const double after = test::psnr(outputs[f], clean.frames[f]);
      // PSNR is logarithmic, so a gain of 2 dB means the mean squared error fell by a factor of
      // about 1.58. The margin applies to each frame, including the first and last, not to the
      // clip's average.
      EXPECT_GT(after, before + 2.0)
          << "frame " << f << ": " << before << " dB -> " << after << " dB";
    }
  }
}

}  // namespace
}  // namespace lumivex::core::nlmeans
