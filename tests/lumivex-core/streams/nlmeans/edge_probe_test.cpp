// Temporary probe: edge strip gains of the hq variant on a pan and still.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "streams/nlmeans/denoiser.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::Depth;
using settings::MotionCompensationMode;
using settings::MotionSearch;
using settings::StreamKind;
namespace {

// Measures how much denoising gains near the frame's borders compared with its interior, on a
// moving and a still crop, with and without motion compensation. The pixel lists of the regions
// are built once; each combination then denoises its own noisy clip and prints one line of mean
// gains. The gains are only printed: the assertions cover the photograph, the stream and the
// number of outputs.
class EdgeProbe : public test::DeviceTest {};

TEST_F(EdgeProbe, Strips) {
  const char* photo_name = std::getenv("PROBE_PHOTO");
  const auto photo = test::load_kodak(photo_name ? photo_name : "kodim05.ppm");
  ASSERT_TRUE(photo);
  constexpr uint32_t kW = 320, kH = 180, kFrames = 6, kS = 12;
  const double sigma = 10.0;
  const char* mult = std::getenv("PROBE_MULT");
  const char* rad = std::getenv("PROBE_R");
  model::NlmParams params = test::spatial_params(StreamKind::Luma);
  params.search_radius = 2;
  params.patch_radius = 4;
  params.temporal_radius = rad ? std::atoi(rad) : 1;
  params.strength = mult ? std::strtof(mult, nullptr) : 0.75f;
  params.hq = settings::HqParams{.auto_strength = true,
                                 .noise_floor = true,
                                 .sigma_override = std::nullopt,
                                 .temporal_confidence = true,
                                 .windowed_noise_estimation = true};
  std::vector<std::vector<uint32_t>> regions(5);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const uint32_t i = y * kW + x;
      if (x < kS) regions[0].push_back(i);
      if (x >= kW - kS) regions[1].push_back(i);
      if (y < kS) regions[2].push_back(i);
      if (y >= kH - kS) regions[3].push_back(i);
      // The border strips overlap in the corners, so pixel (0, 0) counts in both left and top. The
      // inner region shares no pixel with them and holds 296 x 156.
      if (x >= kS && x < kW - kS && y >= kS && y < kH - kS) regions[4].push_back(i);
    }
  }
  for (int mc = 0; mc < 2; ++mc) {
    params.motion_compensation =
        mc ? MotionCompensationMode::with(MotionSearch{16, 8, 4, 2, settings::MotionEstimation::automatic()})
           : MotionCompensationMode{};
    for (int panned = 0; panned < 2; ++panned) {
      const int32_t dx = panned ? 2 : 0, dy = panned ? 1 : 0;
      const uint32_t at = kFrames / 2;
      // The still crop starts at (150 + 6, 200 + 3) = (156, 203), where a pan of 2 and 1 pixels
      // per frame from (150, 200) stands at frame 3, so both clips show much the same part of the
      // photograph.
      const test::Clip clean = test::pan_luma(*photo, kW, kH, kFrames,
                                              150 + (dx == 0 ? 2 * at : 0),
                                              200 + (dy == 0 ? at : 0), dx, dy);
      const test::Clip noisy = test::add_noise(clean, sigma, 53);
      auto stream = test::build_stream(params, kW, kH, Depth::Eight);
      ASSERT_TRUE(stream);
      const auto outputs = test::denoise_clip(**stream, noisy, params.temporal_radius);
      ASSERT_EQ(outputs.size(), kFrames);
      std::string line = std::string(mc ? "mc " : "   ") + (panned ? "pan  " : "still");
      const char* names[] = {"left", "right", "top", "bottom", "inner"};
      for (size_t r = 0; r < regions.size(); ++r) {
        double g = 0;
        // The first and last frames are left out: frames 1 to 4 are summed, and dividing by
        // kFrames - 2 = 4 gives their mean.
        for (uint32_t f = 1; f + 1 < kFrames; ++f) {
          // The gain is in decibels: half the noisy error reads about 6.02, an unchanged error 0,
          // and a larger one comes out negative.
          g += 20.0 * std::log10(test::rmse_over(noisy.frames[f], clean.frames[f], regions[r]) /
                                 test::rmse_over(outputs[f], clean.frames[f], regions[r]));
        }
        char b[64];
        std::snprintf(b, sizeof b, " %s %.3f", names[r], g / (kFrames - 2));
        line += b;
      }
      std::printf("PROBE %s\n", line.c_str());
    }
  }
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
