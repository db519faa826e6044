// One output frame of the stream against the kernels' CPU references chained
// as the stream must chain them: unpack, guide frame, fused window with the
// stream's normaliser and offset table, finish with its self weight. Catches
// a wrong normaliser, offset table, slot, guide or binding that a quality
// figure would hide.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernels/nlmeans/nlm_finish.hpp"
#include "lumivex-core/kernels/nlmeans/reference.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "streams/nlmeans/offset_lut.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::Depth;
using settings::HqParams;
using settings::PrefilterMode;
using settings::StreamKind;
namespace {

namespace ref = test::kernels::nlmeans;

// Runs one synthetic frame through a real denoiser stream and through a chain of CPU reference
// functions, then compares the two results sample by sample. Each case supplies the stream's
// settings together with the filtering strength and noise offset they should lead to, so the
// expected side does not ask the stream for either. The reference side builds a guide, accumulates
// the window's weights with it and finishes with the self weight; a pilot case runs that window
// and finish twice, the first time to make the guide.
class NlmStreamPipeline : public test::DeviceTest {};

// In the rows without hq, h equals strength. In the fixed-noise rows strength multiplies sigma
// instead, so h is sigma * strength * 255: 0.02 * 1.5 * 255 = 7.65 for chroma.
struct Case {
  const char* name;
  StreamKind kind;
  float strength;
  float self_weight;
  std::optional<HqParams> hq;
  PrefilterMode prefilter;
  float h;             // filtering strength in 8-bit units, worked out by hand
  float noise_offset;  // offset of the pilot's table (and the main pass's without a pilot)
};

// 65025 / (3 h^2 (2P + 1)^2).
float normaliser(float h, uint32_t patch_radius) {
  // The patch side enters squared because patch distances are sums over all its pixels, and 65025
  // is 255 squared, since h is in 8-bit units while samples run from 0 to 1. With h = 12 and
  // radius 2 this gives 65025 / (3 * 144 * 25), about 6.02.
  const float side = static_cast<float>(2 * patch_radius + 1);
  return 65025.0f / (3.0f * h * h * (side * side));
}

TEST_F(NlmStreamPipeline, OutputFrameMatchesTheChainedReferences) {
  constexpr uint32_t kPatch = 2, kSearch = 2;
  constexpr float kSigma = 0.02f;
  const HqParams fixed_noise{.auto_strength = true, .noise_floor = true, .sigma_override = kSigma};
  // The 25 is the pixel count of a 5x5 patch, so it must change along with kPatch. Here the offset
  // is 6 * 0.0004 * 25 = 0.06.
  const float floor_offset = 6.0f * kSigma * kSigma * 25.0f;
  const Case cases[] = {
      {"luma, fixed strength", StreamKind::Luma, 12.0f, 1.0f, std::nullopt, PrefilterMode::none(),
       12.0f, 0.0f},
      {"chroma, strength from a fixed sigma with its noise floor", StreamKind::Chroma, 1.5f, 0.5f,
       fixed_noise, PrefilterMode::none(), kSigma * 1.5f * 255.0f, floor_offset},
      {"fused, bilateral guide", StreamKind::Fused, 10.0f, 2.0f, std::nullopt,
       PrefilterMode::bilateral(1.0f, 0.1f), 10.0f, 0.0f},
      {"luma, nl-means pilot with the noise floor", StreamKind::Luma, 1.2f, 1.0f, fixed_noise,
       PrefilterMode::nlm_spatial(0.5f), kSigma * 1.2f * 255.0f, floor_offset},
  };
  constexpr uint32_t kWidth = 13, kHeight = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew for each case, because the stream takes the client over by move.
    auto client = test::open_cpu_client();
    if (!client) LMX_MISSING("no Vulkan CPU adapter");
    model::NlmParams params = test::spatial_params(c.kind);
    params.patch_radius = kPatch;
    params.search_radius = kSearch;
    params.strength = c.strength;
    params.self_weight = c.self_weight;
    params.hq = c.hq;
    params.prefilter = c.prefilter;
    ASSERT_TRUE(params.validate());
    auto stream = streams::nlmeans::NlmDenoiser::with_output_format(std::move(*client), params,
                                                                    kWidth, kHeight, std::nullopt);
    ASSERT_TRUE(stream) << stream.error().chain();

    // A noisy frame: planes of 8-bit samples.
    const uint32_t channels = params.channels(), lanes = params.stored_lanes();
    const uint32_t pixels = kWidth * kHeight;
    std::mt19937 rng(99);
    std::vector<std::vector<uint8_t>> planes(channels, std::vector<uint8_t>(pixels));
    for (auto& plane : planes) {
      for (uint32_t i = 0; i < pixels; ++i) {
        // The largest value is 100 + 12 * 6 + 39 = 211, so the cast never wraps. One generator
        // runs on through the planes, which gives each its own noise.
        plane[i] = static_cast<uint8_t>(100 + (i % kWidth) * 6 + rng() % 40);
      }
    }
    std::vector<PlaneView> views(planes.begin(), planes.end());
    ASSERT_TRUE((*stream)->push_frame_wire(views, Depth::Eight));
    auto pending = (*stream)->denoise_submit();
    ASSERT_TRUE(pending && pending->has_value());
    auto frame = std::move(**pending).wait();
    ASSERT_TRUE(frame) << frame.error().chain();
    const auto& got = std::get<std::vector<float>>(frame->data);

    // The same frame through the references.
    std::vector<float> input(size_t{pixels} * lanes, 0.0f);
    // Lanes beyond the channel count keep their zero fill.
    for (uint32_t k = 0; k < channels; ++k) {
      for (uint32_t p = 0; p < pixels; ++p) input[size_t{p} * lanes + k] = planes[k][p] / 255.0f;
    }
    const ref::Frame f{lanes, kWidth, kHeight};
    const float h2 = normaliser(c.h, kPatch);
    const auto fresh = [&] {
      return ref::Accumulators{std::vector<float>(input.size(), 0.0f),
                               std::vector<float>(pixels, 0.0f), std::vector<float>(pixels, 0.0f)};
    };
    // Without a prefilter this copy stays as it is, and distances are measured on the input
    // itself.
    std::vector<float> guide = input;
    const float main_offset = c.noise_offset;
    if (c.prefilter.kind == PrefilterMode::Kind::Bilateral) {
      const float s = c.prefilter.sigma_s, r = c.prefilter.sigma_r;
      // Both factors are 1 / (2 sigma^2): 0.5 for a spatial sigma of 1 and 50 for a range sigma of
      // 0.1.
      ref::bilateral_reference(f, channels, streams::nlmeans::bilateral_radius(s), input, guide, 0,
                               1.0f / (s * (s + s)), 1.0f / (r * (r + r)));
    } else if (c.prefilter.kind == PrefilterMode::Kind::NlmSpatial) {
      auto acc = fresh();
      const float scale = c.prefilter.strength_scale;
      // The pilot measures distances on the noisy input. Its strength is h times the scale, so the
      // normaliser is divided by the scale squared: a scale of 0.5 makes it four times as large.
      ref::fused_single_window_reference(
          f, channels, kPatch, kSearch, input, input, acc, 0, h2 / (scale * scale),
          streams::nlmeans::build_spatial_offset_lut(kSearch, 0.0f, c.noise_offset));
      ref::finish_reference(f, channels, input, guide, acc, 0, 0, c.self_weight,
                            kernels::nlmeans::kCentreFloor);
      // The main pass keeps the floor: the guide still holds noise where the
      // pilot found nothing similar.
    }
    // The main pass needs zeroed sums of its own; the pilot's would add to its weights.
    auto acc = fresh();
    ref::fused_single_window_reference(
        f, channels, kPatch, kSearch, input, guide, acc, 0, h2,
        streams::nlmeans::build_spatial_offset_lut(kSearch, 0.0f, main_offset));
    std::vector<float> expected(input.size());
    ref::finish_reference(f, channels, input, expected, acc, 0, 0, c.self_weight,
                          kernels::nlmeans::kCentreFloor);

    ASSERT_EQ(got.size(), size_t{pixels} * channels);
    for (uint32_t p = 0; p < pixels; ++p) {
      for (uint32_t k = 0; k < channels; ++k) {
        // The stream's output is packed by channels and the reference by lanes, hence the two
        // strides. The tolerance is about a twentieth of an 8-bit step.
        ASSERT_NEAR(got[size_t{p} * channels + k], expected[size_t{p} * lanes + k], 2e-4f)
            << "pixel " << p << " lane " << k;
      }
    }
    // The frame was really filtered, not passed through.
    double moved = 0.0;
    // Measured on the reference's first lane, which the stream has already matched to within 2e-4,
    // well below the 1e-3 asked for here.
    for (uint32_t p = 0; p < pixels; ++p)
      moved += std::fabs(expected[size_t{p} * lanes] - input[size_t{p} * lanes]);
    EXPECT_GT(moved / pixels, 1e-3);
  }
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
