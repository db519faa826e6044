// Output frames of a temporal high-quality NL-means stream against the
// double-precision model of hq_pass_model: the noise measured from the clip
// (its strength, its noise floor and, from noise whose neighbouring samples
// along a row are correlated, a correlation well above 0), so the centre
// frame's offsets follow 1 - rho^|q| while the pairs of neighbour frames take
// the one noise offset; one and three channels, a self weight other than 1.
// The stream's measured values (normaliser, noise offset, correlation) are the
// model's inputs; how the stream measures them has its own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernels/nlmeans/nlm_finish.hpp"
#include "lumivex-core/streams/nlmeans/hq_pass_model.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "support/device.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::Depth;
using settings::HqParams;
using settings::StreamKind;
namespace {

constexpr uint32_t kWidth = 64, kHeight = 48, kFrames = 6;

class NlmHqPass : public test::DeviceTest, public ::testing::WithParamInterface<StreamKind> {};

// Planes of 8-bit samples: a still crop of the photograph (its three colour
// planes, or its luma for one plane) and, per frame, noise of 10 levels whose
// samples are the mean of two independent neighbours along the row, so that
// neighbouring samples correlate by 0.5.
std::vector<std::vector<uint8_t>> frame_planes(const test::Photo& photo, uint32_t channels,
                                               std::mt19937& rng) {
  std::normal_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<uint8_t>> planes(channels, std::vector<uint8_t>(kWidth * kHeight));
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      double left = unit(rng);
      for (uint32_t x = 0; x < kWidth; ++x) {
        const double right = unit(rng);
        const uint8_t* rgb = &photo.rgb[(size_t{200 + y} * photo.width + 220 + x) * 3];
        const double clean =
            channels == 1 ? 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2] : rgb[c];
        const double v = clean + 10.0 * (left + right) / std::sqrt(2.0);
        planes[c][y * kWidth + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        left = right;
      }
    }
  }
  return planes;
}

TEST_P(NlmHqPass, EveryOutputFrameMatchesTheModel) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("the Kodak photographs of LUMIVEX_TEST_DATA are missing");
  model::NlmParams p;
  p.temporal_radius = 1;
  p.search_radius = 3;
  p.patch_radius = 2;
  p.strength = 1.2f;
  p.self_weight = 0.7f;
  p.stream_kind = GetParam();
  p.hq = HqParams{.auto_strength = true, .noise_floor = true};
  ASSERT_TRUE(p.validate());
  LMX_STREAM_OR_SKIP(stream, p, kWidth, kHeight, std::nullopt);
  const uint32_t channels = p.channels(), lanes = p.stored_lanes(), slots = p.ring_slots();

  std::mt19937 rng(17);
  uint32_t compared = 0;
  for (uint32_t k = 0; k < kFrames; ++k) {
    const auto planes = frame_planes(*photo, channels, rng);
    const std::vector<PlaneView> views(planes.begin(), planes.end());
    ASSERT_TRUE(stream.push_frame_wire(views, Depth::Eight));
    auto pending = stream.denoise_submit();
    ASSERT_TRUE(pending) << pending.error().chain();
    if (!*pending) continue;
    auto frame = std::move(**pending).wait();
    ASSERT_TRUE(frame) << frame.error().chain();
    const auto& got = std::get<std::vector<float>>(frame->data);

    // With F frames written into the ring (the first one r + 1 times), the
    // frame at temporal distance d from the centre is in slot (F + r + d)
    // mod (2r + 1).
    test::streams::nlmeans::HqFrame f;
    f.width = kWidth;
    f.height = kHeight;
    f.channels = channels;
    f.lanes = lanes;
    f.radius = p.temporal_radius;
    f.search_radius = p.search_radius;
    f.patch_radius = p.patch_radius;
    f.ring = test::read_back<float>(stream.client(), stream.input());
    for (uint32_t d = 0; d < slots; ++d) {
      f.slot_at.push_back(static_cast<uint32_t>((stream.frame_count() + d) % slots));
      // Before the output of frame `compared` the window holds copies of the
      // first frame, which pad the clip's start.
      f.copies.push_back(d + compared < p.temporal_radius);
    }
    f.h2_inv_norm = stream.h2_inv_norm();
    f.noise_offset = stream.noise_offset();
    f.correlation = stream.noise_correlation().value_or(0.0f);
    f.self_weight = p.self_weight;
    f.centre_floor = core::kernels::nlmeans::kCentreFloor;
    const std::vector<double> want = test::streams::nlmeans::model_hq_frame(f);

    // The measured noise gives the table its shape and its offset, from the
    // second output on (the first window holds copies of one frame, whose
    // differences measure nothing).
    if (compared > 0) {
      EXPECT_GT(f.correlation, 0.3) << "output " << compared;
    }
    EXPECT_GT(f.noise_offset, 0.0) << "output " << compared;
    ASSERT_EQ(got.size(), want.size());
    double worst = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (std::abs(got[i] - want[i]) > worst) {
        worst = std::abs(got[i] - want[i]);
        at = i;
      }
    }
    std::printf("output %u: correlation %.3f, noise offset %.4f, largest difference %.2g\n",
                compared, f.correlation, f.noise_offset, worst);
    EXPECT_LE(worst, 5e-6) << "output " << compared << ", value " << at << ": got " << got[at]
                           << ", want " << want[at];
    compared += 1;
  }
  // The first push fills the window with copies of the first frame.
  EXPECT_EQ(compared, kFrames - 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NlmHqPass, ::testing::Values(StreamKind::Luma, StreamKind::Fused),
                         [](const ::testing::TestParamInfo<StreamKind>& info) {
                           return to_text(info.param);
                         });

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
