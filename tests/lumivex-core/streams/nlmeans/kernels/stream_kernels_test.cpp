// Every kernel a stream launches is compiled when it is built, so its first
// frames (and a flush) compile nothing; the search windows start on their
// loop form and, once the written-out form is ready, switch to it between
// frames without a visible change: the outputs equal bit for bit those of a
// stream that keeps the loop form, before and after the switch and after a
// reset. On the CPU adapter the fused windows are built in the lanes shape.
#include <gtest/gtest.h>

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

class StreamKernels : public test::DeviceTest {};

test::Clip noisy_clip(uint32_t width, uint32_t height, uint32_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 12.0);
  test::Clip clip{width, height, {}};
  for (uint32_t f = 0; f < frames; ++f) {
    std::vector<uint8_t> frame(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const double v = 80.0 + 4.0 * x + 3.0 * y + 2.0 * f + noise(rng);
        frame[size_t{y} * width + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

// Pushes one frame and returns the output it completes as floats (empty
// while the window fills).
std::vector<float> push_and_collect(streams::nlmeans::NlmDenoiser& s,
                                    const std::vector<uint8_t>& frame) {
  const PlaneView planes[] = {frame};
  auto pushed = s.push_frame_wire(planes, Depth::Eight);
  EXPECT_TRUE(pushed) << pushed.error().chain();
  auto pending = s.denoise_submit();
  EXPECT_TRUE(pending) << pending.error().chain();
  if (!pushed || !pending || !pending->has_value()) return {};
  auto out = std::move(**pending).wait();
  EXPECT_TRUE(out) << out.error().chain();
  if (!out) return {};
  return std::get<std::vector<float>>(out->data);
}

uint64_t builds(streams::nlmeans::NlmDenoiser& s) {
  // Loads from the disk cache count too: either way the kernel was not ready.
  return s.client().stats().compiles + s.client().stats().cache_loads;
}

TEST_F(StreamKernels, TheFirstFramesOfEveryRoadCompileNothing) {
  struct Case {
    const char* name;
    uint32_t temporal_radius, patch_radius;
    PrefilterMode prefilter;
  };
  const Case cases[] = {
      {"fused spatial", 0, 1, PrefilterMode::none()},
      {"fused spatial, nl-means pilot guide", 0, 1, PrefilterMode::nlm_spatial(0.5f)},
      {"fused temporal, bilateral guide", 1, 1, PrefilterMode::bilateral(1.0f, 0.1f)},
      {"separable temporal", 1, 9, PrefilterMode::none()},
  };
  const test::Clip clip = noisy_clip(19, 11, 4, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::NlmParams p = test::spatial_params(StreamKind::Luma);
    p.temporal_radius = c.temporal_radius;
    p.search_radius = 1;
    p.patch_radius = c.patch_radius;
    p.prefilter = c.prefilter;
    LMX_STREAM_OR_SKIP(s, p, clip.width, clip.height, Depth::Eight);
    EXPECT_EQ(s.kernels().window_form(), kernels::nlmeans::WindowForm::Loop);
    // A written-out window compiling in the background (not on this device)
    // would count; none may.
    s.settle_window_forms();
    const uint64_t built = builds(s);
    std::vector<std::vector<uint8_t>> outputs;
    for (const auto& frame : clip.frames) {
      const PlaneView planes[] = {frame};
      ASSERT_TRUE(s.push_frame_wire(planes, Depth::Eight));
      auto pending = s.denoise_submit();
      ASSERT_TRUE(pending) << pending.error().chain();
      if (pending->has_value()) {
        ASSERT_TRUE(std::move(**pending).wait());
      }
    }
    ASSERT_TRUE(s.flush([](FrameOutput) {}));
    EXPECT_EQ(builds(s), built) << "a kernel was left for the frames";
  }
}

// The CPU adapter runs eight-lane groups, so its fused windows take the lanes
// shape (the tile shape's frames bit for bit, at a fraction of the reads), as
// the forms the device is given say; the separable road has no fused window.
TEST_F(StreamKernels, TheCpuAdapterBuildsTheFusedWindowsInTheLanesShape) {
  struct Case {
    const char* name;
    uint32_t temporal_radius, patch_radius;
    bool windows;
  };
  const Case cases[] = {
      {"fused spatial", 0, 2, true},
      {"fused temporal", 1, 2, true},
      {"separable", 0, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::NlmParams p = test::spatial_params(StreamKind::Luma);
    p.temporal_radius = c.temporal_radius;
    p.search_radius = 1;
    p.patch_radius = c.patch_radius;
    LMX_STREAM_OR_SKIP(s, p, 19, 11, Depth::Eight);
    const gpu::DeviceProps& props = s.client().props();
    EXPECT_EQ(s.services().forms(), kernels::kernel_forms_for(props));
    if (props.traits.lane_serial_storage_reads && props.subgroup_size == 8) {
      EXPECT_EQ(s.services().forms().windows, kernels::DeviceForm::FewerReads);
    }
    EXPECT_EQ(s.kernels().windows().single.valid(), c.windows);
    if (c.windows) {
      EXPECT_EQ(s.kernels().device_form(), s.services().forms().windows);
    }
  }
}

TEST_F(StreamKernels, WindowsSwitchToTheWrittenOutFormUnseen) {
  // A temporal stream whose distances are measured on the NL-means pilot's
  // guide: the pair, the centre and the pilot window all switch.
  model::NlmParams p = test::spatial_params(StreamKind::Luma);
  p.temporal_radius = 1;
  p.search_radius = 1;
  p.patch_radius = 1;
  p.strength = 20.0f;
  p.prefilter = PrefilterMode::nlm_spatial(0.5f);
  const test::Clip clip = noisy_clip(23, 13, 7, 9);
  LMX_STREAM_OR_SKIP(loop, p, clip.width, clip.height, std::nullopt);
  LMX_STREAM_OR_SKIP(tiered, p, clip.width, clip.height, std::nullopt);
  loop.keep_loop_windows();

  constexpr size_t kSwitchAfter = 3;
  for (size_t f = 0; f < clip.frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    if (f == kSwitchAfter) {
      tiered.start_unrolled_windows();
      tiered.settle_window_forms();
      ASSERT_EQ(tiered.kernels().window_form(), kernels::nlmeans::WindowForm::Unrolled);
      EXPECT_EQ(tiered.kernels().switched_at(), std::optional<uint64_t>(kSwitchAfter));
    }
    const std::vector<float> want = push_and_collect(loop, clip.frames[f]);
    const std::vector<float> got = push_and_collect(tiered, clip.frames[f]);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_TRUE(got == want) << "the written-out form changed the output";
  }
  EXPECT_EQ(loop.kernels().window_form(), kernels::nlmeans::WindowForm::Loop);

  // A reset and a fresh window (as after random access) come out the same.
  loop.reset_stream_state();
  tiered.reset_stream_state();
  for (size_t f = 4; f < clip.frames.size(); ++f) {
    const std::vector<float> want = push_and_collect(loop, clip.frames[f]);
    ASSERT_TRUE(push_and_collect(tiered, clip.frames[f]) == want) << "after the reset, frame " << f;
  }
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
