// Both streams serving frames by number (render) on the Vulkan CPU adapter:
// in every order of requests each frame is, bit for bit, the frame the
// ascending road of the frame requests gives (a reseed of the clip's first
// window, then one push a frame, NL4D's flush at the clip's end), and a
// request costs only what the stream did not hold: the frames it uploads and
// the collaborative passes it runs are counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lumivex-core/streams/nl4d/nl4d_support.hpp"
#include "lumivex/gpu/diagnostics.hpp"
#include "support/nl4d_defaults.hpp"
#include "support/stream_support.hpp"

namespace lumivex::test::streams {
namespace {

using core::FrameOutput;
using core::FrameRequest;
using core::FrameSupply;
using core::SourcePlanes;
using core::settings::Depth;
using core::streams::nl4d::Nl4dDenoiser;
using core::streams::nlmeans::NlmDenoiser;
using Frames = std::vector<std::vector<uint8_t>>;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

Clip noisy_pan(uint32_t frames) {
  auto photo = load_kodak("kodim13.ppm");
  EXPECT_TRUE(photo) << "kodim13.ppm is missing from the test data";
  if (!photo) return {};
  return add_noise(pan_luma(*photo, kWidth, kHeight, frames, 100, 60, 2, 1), 10.0, 3);
}

// The planes of a clip's frames, and which frames the stream read.
struct Supply {
  const Clip* clip;
  std::vector<uint64_t> read;
  FrameSupply supply() {
    return [this](uint64_t m) -> Result<SourcePlanes> {
      if (m >= clip->frames.size()) return fail("a stream read past the clip");
      read.push_back(m);
      return SourcePlanes{.planes = {clip->frames[m]}, .count = 1};
    };
  }
};

// A rendered frame, waited for.
Result<FrameOutput> waited(Result<core::streams::Pending> pending) {
  if (!pending) return std::unexpected(pending.error());
  return std::move(*pending).wait();
}

std::vector<uint8_t> bytes_of(const FrameOutput& out) {
  return std::get<core::ByteBuffer>(out.data);
}

// What the plug-in's ascending road gives an NL-means stream: the first
// window reseeded (its frames pushed, the clip's first frame standing in
// before the clip), then one push a frame, the last frame pushed again past
// the clip's end.
Frames nlmeans_ascending(NlmDenoiser& s, const Clip& clip) {
  const int64_t r = s.params().temporal_radius;
  const int64_t last = static_cast<int64_t>(clip.frames.size()) - 1;
  const auto push = [&](int64_t m) {
    const core::PlaneView planes[] = {
        clip.frames[static_cast<size_t>(std::clamp<int64_t>(m, 0, last))]};
    EXPECT_TRUE(s.push_frame_wire(planes, Depth::Eight));
  };
  const auto submit = [&]() -> std::vector<uint8_t> {
    auto pending = s.denoise_submit();
    EXPECT_TRUE(pending && pending->has_value());
    if (!pending || !pending->has_value()) return {};
    auto out = std::move(**pending).wait();
    EXPECT_TRUE(out);
    return out ? bytes_of(*out) : std::vector<uint8_t>{};
  };
  Frames outputs;
  for (int64_t m = -r; m <= r; ++m) push(m);
  outputs.push_back(submit());
  for (int64_t n = 1; n <= last; ++n) {
    push(n + r);
    outputs.push_back(submit());
  }
  s.reset_stream_state();
  return outputs;
}

// Request orders over a clip of `count` frames, by name.
std::vector<std::pair<std::string, std::vector<int>>> orders(int count) {
  std::vector<int> ascending(static_cast<size_t>(count));
  std::iota(ascending.begin(), ascending.end(), 0);
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<int> stride;
  for (int start = 0; start < 3; ++start) {
    for (int n = start; n < count; n += 3) stride.push_back(n);
  }
  std::vector<int> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  // Into a window already partly made (5 after 3), a repeat, away to the
  // clip's end and back, then the rest.
  std::vector<int> jumps;
  for (int n : {3, 5, 5, 4, count - 1, 2, 0, 1, count - 2, 6, 7}) {
    if (n >= 0 && n < count) jumps.push_back(n);
  }
  return {{"ascending", ascending},
          {"descending", descending},
          {"stride 3", stride},
          {"shuffled", shuffled},
          {"jumps", jumps}};
}

// Every order on a fresh window gives the reference frames; `render` serves
// one request.
template <class Render, class Reset>
void expect_every_order(const Frames& reference, int count, const Render& render,
                        const Reset& reset) {
  for (const auto& [name, order] : orders(count)) {
    SCOPED_TRACE(name);
    reset();
    for (const int n : order) {
      auto out = render(n);
      ASSERT_TRUE(out) << "frame " << n << ": " << out.error().chain();
      EXPECT_TRUE(bytes_of(*out) == reference[static_cast<size_t>(n)]) << "frame " << n;
    }
  }
}

// What one request uploaded and ran.
struct Cost {
  size_t uploads, passes;
  friend bool operator==(const Cost&, const Cost&) = default;
};

void PrintTo(const Cost& c, std::ostream* os) {
  *os << c.uploads << " uploads, " << c.passes << " passes";
}

size_t launches(const core::model::LaunchTrace& trace, std::string_view kernel) {
  return static_cast<size_t>(std::ranges::count(trace.names(), std::string(kernel)));
}

// NL-means streams: the default call's (measured noise, temporal confidence,
// radius 2), motion compensation chained at radius 3, the NL-means pilot as
// guide, and the fast variant at radius 1, whose centre weight follows the
// noise it reads, each over a short pan. An ascending road reads each
// centre's noise back a frame early; the others read much of it when the
// frame is asked for.
core::model::NlmParams measured(uint32_t r) {
  core::model::NlmParams p;
  p.temporal_radius = r;
  p.search_radius = 2;
  p.patch_radius = 2;
  p.strength = 0.45f;
  p.hq = core::settings::HqParams{.auto_strength = true,
                                  .noise_floor = true,
                                  .sigma_override = std::nullopt,
                                  .temporal_confidence = true,
                                  .windowed_noise_estimation = true};
  return p;
}

struct NlmCase {
  const char* name;
  core::model::NlmParams params;
};

std::vector<NlmCase> nlm_cases() {
  core::model::NlmParams chained = measured(3);
  chained.motion_compensation = core::settings::MotionCompensationMode::with(
      core::settings::MotionSearch{.blksize = 16,
                                   .overlap = 8,
                                   .search_radius = 4,
                                   .pyramid_levels = 2,
                                   .estimation = core::settings::MotionEstimation::automatic()});
  core::model::NlmParams pilot = measured(1);
  pilot.prefilter = core::settings::PrefilterMode::nlm_spatial(0.4f);
  core::model::NlmParams fast;
  fast.temporal_radius = 1;
  fast.search_radius = 2;
  fast.patch_radius = 2;
  fast.strength = 10.0f;
  return {{"default", measured(2)}, {"chained motion", chained}, {"pilot", pilot}, {"fast", fast}};
}

class RenderTest : public DeviceTest {};

TEST_F(RenderTest, NlmeansEveryOrderGivesTheAscendingFrames) {
  const Clip clip = noisy_pan(9);
  ASSERT_FALSE(clip.frames.empty());
  const auto last = static_cast<uint64_t>(clip.frames.size() - 1);
  for (const NlmCase& c : nlm_cases()) {
    SCOPED_TRACE(c.name);
    LMX_STREAM_OR_SKIP(s, c.params, kWidth, kHeight, Depth::Eight);
    const Frames reference = nlmeans_ascending(s, clip);
    Supply supply{.clip = &clip, .read = {}};
    expect_every_order(
        reference, static_cast<int>(clip.frames.size()),
        [&](int n) {
          return waited(s.render(FrameRequest{.frame = static_cast<uint64_t>(n), .last = last},
                                 supply.supply()));
        },
        [&] { s.reset_stream_state(); });
  }
}

// A step either way uploads one frame, a stride of three three, a repeat
// none, and a jump past the window its 2r + 1 frames: what the frames around
// the request do not already hold.
TEST_F(RenderTest, NlmeansUploadsOnlyTheFramesItsRingLacks) {
  const Clip clip = noisy_pan(20);
  ASSERT_FALSE(clip.frames.empty());
  LMX_STREAM_OR_SKIP(s, measured(2), kWidth, kHeight, Depth::Eight);
  core::model::LaunchTrace trace;
  s.set_launch_trace(&trace);
  Supply supply{.clip = &clip, .read = {}};
  const auto uploads = [&](int n) {
    trace.clear();
    auto out = waited(
        s.render(FrameRequest{.frame = static_cast<uint64_t>(n), .last = 19}, supply.supply()));
    EXPECT_TRUE(out) << out.error().chain();
    return launches(trace, "gpu_unpack_wire");
  };
  EXPECT_EQ(uploads(8), 5u);
  EXPECT_EQ(uploads(9), 1u);
  EXPECT_EQ(uploads(8), 1u);
  EXPECT_EQ(uploads(8), 0u);
  EXPECT_EQ(uploads(11), 3u);
  EXPECT_EQ(uploads(7), 4u);
  EXPECT_EQ(uploads(1), 5u);
  // At the clip's start the window holds frame 0 three times.
  EXPECT_EQ(uploads(0), 1u);
}

// NL4D streams: the base preset as the plug-in gives it (measured noise and
// the noise map, chained motion at radius 2), radius 1 with a fixed sigma,
// and a clip shorter than the window.
struct Nl4dCase {
  const char* name;
  core::Nl4dOptions options;
  uint32_t r;
  uint32_t frames;
  // The accumulators' layout in place of the stream's choice: the wide
  // one's sums set aside and put back in 64-bit words.
  std::optional<core::kernels::collab::AccumLayout> layout = std::nullopt;
};

TEST_F(RenderTest, Nl4dEveryOrderGivesTheAscendingFrames) {
  const Nl4dCase cases[] = {
      {"base", base_nl4d_options(), 2, 10},
      {"fixed sigma", nl4d::fixed_sigma_options(), 1, 8},
      {"shorter than its window", base_nl4d_options(), 2, 3},
      {"wide sums", base_nl4d_options(), 2, 10, core::kernels::collab::AccumLayout::Wide}};
  for (const Nl4dCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Clip clip = noisy_pan(c.frames);
    ASSERT_FALSE(clip.frames.empty());
    auto params = nl4d::stream_params(
        nl4d::stream_options(core::settings::StreamKind::Luma, c.r, c.options, Depth::Eight));
    ASSERT_TRUE(params) << params.error().chain();
    auto built = nl4d::build_nl4d(*params, kWidth, kHeight, Depth::Eight, c.layout);
    if (!built && built.error().message() == "no Vulkan CPU adapter") {
      LMX_MISSING("no Vulkan CPU adapter");
    }
    ASSERT_TRUE(built) << built.error().chain();
    Nl4dDenoiser& s = **built;
    if (c.layout) {
      ASSERT_EQ(s.geometry().layout, *c.layout);
    }
    const Frames reference = denoise_clip(s, clip, 2 * c.r);
    const auto last = static_cast<uint64_t>(clip.frames.size() - 1);
    Supply supply{.clip = &clip, .read = {}};
    std::vector<std::pair<uint64_t, FrameOutput>> handed;
    expect_every_order(
        reference, static_cast<int>(clip.frames.size()),
        [&](int n) -> Result<FrameOutput> {
          // A frame handed over earlier is the caller's to serve.
          for (auto it = handed.begin(); it != handed.end(); ++it) {
            if (it->first != static_cast<uint64_t>(n)) continue;
            FrameOutput out = std::move(it->second);
            handed.erase(it);
            return out;
          }
          return waited(s.render(FrameRequest{.frame = static_cast<uint64_t>(n), .last = last},
                                 supply.supply(), [&](uint64_t m, FrameOutput out) {
                                   EXPECT_TRUE(bytes_of(out) == reference[m])
                                       << "handed over " << m;
                                   handed.emplace_back(m, std::move(out));
                                 }));
        },
        [&] {
          s.reset_stream();
          handed.clear();
        });
  }
}

// One pass and one upload a step, either way, once the window is held and
// the requests keep their direction; a turn, or a far jump, no more than a
// reseed (4r + 1 uploads, 2r + 1 passes); a frame completed on the way is
// handed over rather than computed again.
TEST_F(RenderTest, Nl4dRunsOnlyThePassesItsSumsLack) {
  const uint32_t r = 2;
  const Clip clip = noisy_pan(24);
  ASSERT_FALSE(clip.frames.empty());
  auto params = nl4d::stream_params(nl4d::stream_options(
      core::settings::StreamKind::Luma, r, nl4d::fixed_sigma_options(), Depth::Eight));
  ASSERT_TRUE(params) << params.error().chain();
  LMX_NL4D_OR_SKIP(s, *params, kWidth, kHeight, Depth::Eight);
  core::model::LaunchTrace trace;
  s.set_launch_trace(&trace);
  Supply supply{.clip = &clip, .read = {}};
  std::vector<uint64_t> handed;
  const auto cost = [&](int n) {
    trace.clear();
    auto out =
        waited(s.render(FrameRequest{.frame = static_cast<uint64_t>(n), .last = 23},
                        supply.supply(), [&](uint64_t m, FrameOutput) { handed.push_back(m); }));
    EXPECT_TRUE(out) << out.error().chain();
    return Cost{launches(trace, "gpu_unpack_wire"), launches(trace, "collab_fused")};
  };
  EXPECT_EQ(cost(10), (Cost{4 * r + 1, 2 * r + 1}));
  EXPECT_EQ(cost(11), (Cost{1, 1}));
  EXPECT_EQ(cost(12), (Cost{1, 1}));
  // A turn: 9's passes from the top down, 2r + 1 of them over frames 5 ..
  // 11, of which 12's window already held three.
  EXPECT_EQ(cost(9), (Cost{7, 2 * r + 1}));
  EXPECT_EQ(cost(8), (Cost{1, 1}));
  EXPECT_EQ(cost(7), (Cost{1, 1}));
  // Ascending again from 10 (all its passes: a turn), then a stride of
  // three: three passes each, the frames between handed over when the ring
  // lets them go, complete.
  EXPECT_EQ(cost(10).passes, 2 * r + 1);
  handed.clear();
  EXPECT_EQ(cost(13), (Cost{3, 3}));
  EXPECT_EQ(cost(16), (Cost{3, 3}));
  EXPECT_EQ(handed, (std::vector<uint64_t>{11, 12, 14, 15}));
  // Far away and back: a reseed each, no more.
  EXPECT_EQ(cost(2), (Cost{2 * r + 3, 2 * r + 1}));
  EXPECT_EQ(cost(16), (Cost{4 * r + 1, 2 * r + 1}));
}

// Ascending or descending, each pass runs once and each frame is uploaded
// once: the flush's passes, which a descending run meets first, leave the
// sums of the last window's first frame as they found them.
TEST_F(RenderTest, Nl4dEitherWayRunsEachPassOnce) {
  const uint32_t r = 2;
  const Clip clip = noisy_pan(12);
  ASSERT_FALSE(clip.frames.empty());
  auto params = nl4d::stream_params(nl4d::stream_options(
      core::settings::StreamKind::Luma, r, nl4d::fixed_sigma_options(), Depth::Eight));
  ASSERT_TRUE(params) << params.error().chain();
  LMX_NL4D_OR_SKIP(s, *params, kWidth, kHeight, Depth::Eight);
  const Frames reference = denoise_clip(s, clip, 2 * r);
  core::model::LaunchTrace trace;
  s.set_launch_trace(&trace);
  Supply supply{.clip = &clip, .read = {}};
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    s.reset_stream();
    trace.clear();
    for (int i = 0; i < 12; ++i) {
      const int n = descending ? 11 - i : i;
      auto out = waited(s.render(FrameRequest{.frame = static_cast<uint64_t>(n), .last = 11},
                                 supply.supply(), [](uint64_t, FrameOutput) {}));
      ASSERT_TRUE(out) << out.error().chain();
      EXPECT_TRUE(bytes_of(*out) == reference[static_cast<size_t>(n)]) << "frame " << n;
    }
    EXPECT_EQ(launches(trace, "collab_fused"), 12u);
    EXPECT_EQ(launches(trace, "gpu_unpack_wire"), 12u);
  }
}

// Requests in any order, once every kind (steps both ways, strides, jumps,
// the clip's ends) has been met, take no more device memory: an NL-means
// stream creates no memory or buffer on the device, and no more staging
// blocks, sync objects or command buffers than the device's lag needs; an
// NL4D stream's passes make their small tables as pushed passes do,
// sub-allocated from the blocks it holds.
TEST_F(RenderTest, EveryOrderLeavesTheDeviceMemoryFlat) {
  const Clip clip = noisy_pan(40);
  ASSERT_FALSE(clip.frames.empty());
  auto params = nl4d::stream_params(nl4d::stream_options(
      core::settings::StreamKind::Luma, 2, nl4d::fixed_sigma_options(), Depth::Eight));
  ASSERT_TRUE(params) << params.error().chain();
  LMX_NL4D_OR_SKIP(s4, *params, kWidth, kHeight, Depth::Eight);
  LMX_STREAM_OR_SKIP(s1, measured(2), kWidth, kHeight, Depth::Eight);
  Supply supply{.clip = &clip, .read = {}};
  const FrameRequest first{.frame = 0, .last = 39};
  const auto run = [&](bool nl4d, const std::vector<int>& order) {
    for (const int n : order) {
      FrameRequest request = first;
      request.frame = static_cast<uint64_t>(n);
      auto out = nl4d ? waited(s4.render(request, supply.supply(), [](uint64_t, FrameOutput) {}))
                      : waited(s1.render(request, supply.supply()));
      ASSERT_TRUE(out) << "frame " << n << ": " << out.error().chain();
    }
  };
  std::vector<int> order(40);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (int n = 39; n >= 30; --n) order.push_back(n);
  for (int n = 0; n < 40; n += 3) order.push_back(n);
  const std::vector<int> warm_up = {39, 38, 37, 0, 1, 2, 20, 23, 26, 25, 24, 10, 39, 5};
  for (const bool nl4d : {false, true}) {
    SCOPED_TRACE(nl4d ? "NL4D" : "NL-means");
    run(nl4d, warm_up);
    const auto warm = gpu::runtime_counters(gpu::Backend::Vulkan);
    run(nl4d, order);
    const auto after = gpu::runtime_counters(gpu::Backend::Vulkan);
    EXPECT_EQ(after.memory_blocks, warm.memory_blocks);
    if (nl4d) continue;
    EXPECT_EQ(after.buffers, warm.buffers);
    // The stream queues its next centre's noise read-backs before its main
    // pass, so how far the device lags the host follows the machine's load,
    // and the staging, fence and command buffer pools the deepest lag they
    // have seen: they may grow by that depth, never by one a request.
    constexpr uint64_t kDepthSlack = 2;
    EXPECT_GE(after.staging_blocks, warm.staging_blocks);
    EXPECT_LE(after.staging_blocks, warm.staging_blocks + kDepthSlack);
    EXPECT_GE(after.sync_objects, warm.sync_objects);
    EXPECT_LE(after.sync_objects, warm.sync_objects + kDepthSlack);
    EXPECT_GE(after.command_buffers, warm.command_buffers);
    EXPECT_LE(after.command_buffers, warm.command_buffers + kDepthSlack);
  }
}

// A request whose source frame cannot be had fails; after the stream's reset
// the same and the following requests give the ascending frames again.
TEST_F(RenderTest, AFailedRequestLeavesNothingTheNextOneServes) {
  const Clip clip = noisy_pan(10);
  ASSERT_FALSE(clip.frames.empty());
  auto params = nl4d::stream_params(
      nl4d::stream_options(core::settings::StreamKind::Luma, 1, base_nl4d_options(), Depth::Eight));
  ASSERT_TRUE(params) << params.error().chain();
  LMX_NL4D_OR_SKIP(s, *params, kWidth, kHeight, Depth::Eight);
  const Frames reference = denoise_clip(s, clip, 2);
  const auto render = [&](uint64_t n, const FrameSupply& supply) {
    return waited(
        s.render(FrameRequest{.frame = n, .last = 9}, supply, [](uint64_t, FrameOutput) {}));
  };
  Supply supply{.clip = &clip, .read = {}};
  ASSERT_TRUE(render(4, supply.supply()));
  const FrameSupply failing = [&](uint64_t m) -> Result<SourcePlanes> {
    if (m == 7) return fail("scripted missing frame");
    return supply.supply()(m);
  };
  auto failed = render(5, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "scripted missing frame");
  s.reset_stream();
  for (const uint64_t n : {5u, 4u, 6u, 9u}) {
    auto out = render(n, supply.supply());
    ASSERT_TRUE(out) << out.error().chain();
    EXPECT_TRUE(bytes_of(*out) == reference[n]) << "frame " << n;
  }
}

}  // namespace
}  // namespace lumivex::test::streams
