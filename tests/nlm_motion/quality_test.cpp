// A noisy clip panned across a real photograph: with motion compensation the
// temporal neighbours are aligned before they are averaged, so at the same
// strength and radii the stream ends closer to the clean clip than without
// it, with direct and with chained estimation.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "nlm_support/stream_support.hpp"
#include "nlmeans/denoiser.hpp"
#include "support/require.hpp"

namespace lumivex::core::nlmeans {
namespace {

class MotionQuality : public test::DeviceTest {};

// Mean PSNR against the clean clip of every output frame of one stream, the
// frames owed at the end of the clip included; nothing on a failure.
std::optional<double> denoised_psnr(const test::Clip& clean, const test::Clip& noisy,
                                    const NlmParams& params) {
  auto client = test::open_cpu_client();
  if (!client) return std::nullopt;
  auto stream = NlmDenoiser::with_output_format(std::move(*client), params, clean.width,
                                                clean.height, Depth::Eight);
  EXPECT_TRUE(stream) << stream.error().chain();
  if (!stream) return std::nullopt;
  std::vector<ByteBuffer> outputs;
  for (const auto& frame : noisy.frames) {
    const PlaneView planes[] = {frame};
    auto pushed = (*stream)->push_frame_wire(planes, Depth::Eight);
    EXPECT_TRUE(pushed) << pushed.error().chain();
    auto pending = (*stream)->denoise_submit();
    EXPECT_TRUE(pending) << pending.error().chain();
    if (!pushed || !pending) return std::nullopt;
    if (!pending->has_value()) continue;
    auto out = std::move(**pending).wait();
    EXPECT_TRUE(out) << out.error().chain();
    if (!out) return std::nullopt;
    outputs.push_back(std::get<ByteBuffer>(out->data));
  }
  auto flushed = (*stream)->flush(
      [&](FrameOutput out) { outputs.push_back(std::get<ByteBuffer>(std::move(out.data))); });
  EXPECT_TRUE(flushed) << flushed.error().chain();
  EXPECT_EQ(outputs.size(), clean.frames.size());
  if (!flushed || outputs.size() != clean.frames.size()) return std::nullopt;
  double sum = 0.0;
  for (size_t f = 0; f < outputs.size(); ++f) sum += test::psnr(outputs[f], clean.frames[f]);
  return sum / static_cast<double>(outputs.size());
}

TEST_F(MotionQuality, MotionCompensationLowersTheErrorOfAPannedClip) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  const test::Clip clean = test::pan_luma(*photo, 64, 48, 7, 150, 200, 3, 1);
  const double sigma = 20.0;
  const test::Clip noisy = test::add_noise(clean, sigma, 91);

  struct Case {
    const char* name;
    uint32_t temporal_radius;
    motion::MotionEstimation estimation;
  };
  const Case cases[] = {
      {"direct, r 2", 2, motion::MotionEstimation::automatic()},
      {"chained, r 3", 3, motion::MotionEstimation::automatic()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NlmParams params = test::spatial_params(StreamKind::Luma);
    params.patch_radius = 1;
    params.search_radius = 2;
    params.temporal_radius = c.temporal_radius;
    params.strength = 1.2f * static_cast<float>(sigma);
    auto still = denoised_psnr(clean, noisy, params);
    params.motion_compensation =
        motion::MotionCompensationMode::with(motion::MotionSearch{16, 8, 4, 2, c.estimation});
    auto moved = denoised_psnr(clean, noisy, params);
    ASSERT_TRUE(still && moved);
    EXPECT_GT(*moved, *still + 0.5)
        << "without motion " << *still << " dB, with " << *moved << " dB";
  }
}

}  // namespace
}  // namespace lumivex::core::nlmeans
