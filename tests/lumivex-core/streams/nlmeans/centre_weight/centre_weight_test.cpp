// The centre pixel weighs as much as its best match, and never less than the
// floor, on every road: a pixel whose neighbours all differ strongly keeps
// its value, while neighbours that all weigh 1 average with it as equals; on
// a noisy textured photograph the most textured quarter ends closer to the
// clean image than the noisy input, at every strength up to the one with the
// best overall gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "streams/nlmeans/denoiser.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::Depth;
using settings::PrefilterMode;
using settings::StreamKind;
namespace {

struct Road {
  const char* name;
  uint32_t temporal_radius;
  uint32_t patch_radius;
  PrefilterMode prefilter;
};

// Every road a stream can take: fused (patch radius up to 8) spatially, with
// each kind of guide and temporally; separable spatially and temporally.
const Road kRoads[] = {
    {"fused spatial", 0, 2, PrefilterMode::none()},
    {"fused spatial, bilateral guide", 0, 2, PrefilterMode::bilateral(1.0f, 0.1f)},
    {"fused spatial, nl-means pilot guide", 0, 2, PrefilterMode::nlm_spatial(0.5f)},
    {"fused temporal radius 1", 1, 2, PrefilterMode::none()},
    {"separable spatial", 0, 9, PrefilterMode::none()},
    {"separable temporal radius 1", 1, 9, PrefilterMode::none()},
};

model::NlmParams params_of(const Road& road, uint32_t search_radius, float strength,
                           float self_weight) {
  model::NlmParams p = test::spatial_params(StreamKind::Luma);
  p.temporal_radius = road.temporal_radius;
  p.search_radius = search_radius;
  p.patch_radius = road.patch_radius;
  p.prefilter = road.prefilter;
  p.strength = strength;
  p.self_weight = self_weight;
  return p;
}

// The output of frame `index` of a luma clip, as 8-bit samples or (without a
// depth) floats in [0, 1]; the frames around it fill the temporal window.
// Nothing after a failure, which the test has reported.
std::optional<FrameOutput> output_of(const model::NlmParams& params, const test::Clip& clip,
                                     uint32_t index, std::optional<Depth> depth) {
  auto stream = test::build_stream(params, clip.width, clip.height, depth);
  EXPECT_TRUE(stream) << stream.error().chain();
  if (!stream) return std::nullopt;
  // The clip start is repeated, so output k is frame k; without a temporal
  // window only the frame itself is pushed.
  const uint32_t r = params.temporal_radius;
  const uint32_t first = r == 0 ? index : 0;
  std::vector<FrameOutput> outputs;
  for (uint32_t f = first; f <= index + r; ++f) {
    const PlaneView planes[] = {clip.frames[f]};
    auto pushed = (*stream)->push_frame_wire(planes, Depth::Eight);
    EXPECT_TRUE(pushed) << pushed.error().chain();
    auto pending = (*stream)->denoise_submit();
    EXPECT_TRUE(pending) << pending.error().chain();
    if (!pushed || !pending) return std::nullopt;
    if (!pending->has_value()) continue;
    auto out = std::move(**pending).wait();
    EXPECT_TRUE(out) << out.error().chain();
    if (!out) return std::nullopt;
    outputs.push_back(std::move(*out));
  }
  const size_t k = r == 0 ? 0 : index;
  EXPECT_LT(k, outputs.size());
  if (k >= outputs.size()) return std::nullopt;
  return std::move(outputs[k]);
}

// Tiny frames of samples spread over the whole 8-bit range, no two
// neighbours alike.
test::Clip scattered_clip(uint32_t width, uint32_t height, uint32_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  test::Clip clip{width, height, {}};
  for (uint32_t f = 0; f < frames; ++f) {
    std::vector<uint8_t> frame(size_t{width} * height);
    for (auto& v : frame) v = static_cast<uint8_t>(rng() % 256);
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

class CentreWeight : public test::DeviceTest {};

TEST_F(CentreWeight, EveryRoadKeepsAPixelWhoseNeighboursAllDiffer) {
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  const test::Clip clip = scattered_clip(11, 9, 3, 5);
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    // At strength 10 no neighbour's patch comes near: their weights are tiny
    // (about 1e-18 at the most) but mostly above the finish's threshold, so
    // the floor must hold the centre, not a self weight taken from its
    // least-bad neighbour, beside which the others would count as much.
    const auto out = output_of(params_of(road, 1, 10.0f, 1.0f), clip, 1, Depth::Eight);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(std::get<ByteBuffer>(out->data), clip.frames[1]);
  }
}

TEST_F(CentreWeight, EveryRoadAveragesNeighboursThatAllWeighOneWithTheCentre) {
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  const test::Clip clip = scattered_clip(11, 9, 3, 6);
  constexpr int kSearch = 1;
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    // So strong that every weight is 1 within 1e-5, the centre's too: the
    // output is the plain mean of the search volume, the centre counted once;
    // a neighbour frame's candidate past the frame's edge weighs nothing,
    // while the centre frame's clamped candidates count.
    const auto out = output_of(params_of(road, kSearch, 1e5f, 1.0f), clip, 1, std::nullopt);
    ASSERT_TRUE(out.has_value());
    const auto& got = std::get<std::vector<float>>(out->data);
    const int r = static_cast<int>(road.temporal_radius);
    const int w = static_cast<int>(clip.width), h = static_cast<int>(clip.height);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double sum = 0.0;
        int count = 0;
        for (int dt = -r; dt <= r; ++dt) {
          for (int dy = -kSearch; dy <= kSearch; ++dy) {
            for (int dx = -kSearch; dx <= kSearch; ++dx) {
              const bool outside = x + dx < 0 || y + dy < 0 || x + dx >= w || y + dy >= h;
              if (dt != 0 && outside) continue;
              const int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
              sum += clip.frames[size_t(1 + dt)][size_t(sy * w + sx)] / 255.0;
              ++count;
            }
          }
        }
        ASSERT_NEAR(got[size_t(y * w + x)], sum / count, 2e-5) << "pixel " << x << ", " << y;
      }
    }
  }
}

TEST_F(CentreWeight, EveryRoadLeavesTheTexturedQuarterOfANoisyPhotographCleaner) {
  const auto photo = test::load_kodak("kodim01.ppm");
  if (!photo) LMX_MISSING("the Kodak test photographs are missing");
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  // The door's fine texture, panned 2, 1 pixels per frame, sigma 10.
  const test::Clip clean = test::pan_luma(*photo, 64, 48, 3, 100, 150, 2, 1);
  const test::Clip noisy = test::add_noise(clean, 10.0, 31);
  const std::vector<uint32_t> textured = test::textured_quarter(clean.frames[1], 64, 48);
  const double noisy_error = test::rmse_over(noisy.frames[1], clean.frames[1], textured);
  const double noisy_psnr = test::psnr(noisy.frames[1], clean.frames[1]);
  const float strengths[] = {2, 3, 4, 6, 8, 10, 12, 14, 17, 20, 24, 28, 34};
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    std::vector<double> gains, errors;
    for (float strength : strengths) {
      const auto out = output_of(params_of(road, 2, strength, 1.0f), noisy, 1, Depth::Eight);
      ASSERT_TRUE(out.has_value());
      const auto& frame = std::get<ByteBuffer>(out->data);
      gains.push_back(test::psnr(frame, clean.frames[1]) - noisy_psnr);
      errors.push_back(test::rmse_over(frame, clean.frames[1], textured));
    }
    const size_t best = size_t(std::max_element(gains.begin(), gains.end()) - gains.begin());
    EXPECT_GT(gains[best], 0.5) << "at strength " << strengths[best];
    for (size_t i = 0; i <= best; ++i) {
      EXPECT_LE(errors[i], noisy_error)
          << "strength " << strengths[i] << " (best overall gain at " << strengths[best] << ")";
    }
    EXPECT_LT(errors[best], noisy_error);
  }
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
