// The separable road of the NL-means stream on the Vulkan CPU adapter: the
// launch sequence of one output frame, the finished frame against a CPU model
// of the whole pass built from the kernel references, motion and confidence on
// its pair road, and where the road begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "nlm_separable_kernels/reference.hpp"
#include "nlm_support/stream_support.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "streams/nlmeans/main_pass_separable.hpp"
#include "support/require.hpp"

namespace lumivex::core::nlmeans {
namespace {

class NlmSeparableStream : public test::DeviceTest {};

NlmParams separable_params(uint32_t temporal_radius, uint32_t search_radius) {
  NlmParams p = test::spatial_params(StreamKind::Luma);
  p.temporal_radius = temporal_radius;
  p.search_radius = search_radius;
  p.patch_radius = 9;
  return p;
}

// A smooth ramp with noise, different per frame, as 8-bit planes.
std::vector<uint8_t> textured_plane(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 12.0);
  std::vector<uint8_t> plane(uint64_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double v = 60.0 + 3.0 * x + 2.0 * y + noise(gen);
      plane[uint64_t{y} * w + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  }
  return plane;
}

Result<void> push_plane(NlmDenoiser& s, const std::vector<uint8_t>& plane) {
  const PlaneView planes[] = {plane};
  return s.push_frame_wire(planes, Depth::Eight);
}

TEST_F(NlmSeparableStream, OneOutputFrameRunsThePairRoadThenTheSpatialRoad) {
  struct Case {
    const char* name;
    uint32_t temporal_radius, search_radius;
    PrefilterMode prefilter;
    uint64_t pass_launches;
  };
  const Case cases[] = {
      {"r 1, S 2", 1, 2, PrefilterMode::none(), 123},
      {"spatial, S 2", 0, 2, PrefilterMode::none(), 48},
      {"r 2, S 1, bilateral guide", 2, 1, PrefilterMode::bilateral(1.0f, 0.1f), 70},
      {"r 1, S 0: only q = (0, 0) of the pair", 1, 0, PrefilterMode::none(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NlmParams params = separable_params(c.temporal_radius, c.search_radius);
    params.prefilter = c.prefilter;
    LMX_STREAM_OR_SKIP(s, params, 40, 32, std::nullopt);
    EXPECT_TRUE(s.use_separable());
    const std::vector<uint8_t> frame = textured_plane(40, 32, 5);
    // The first push fills the window by repetition; temporal windows need
    // their newest frame too.
    for (uint32_t i = 0; i <= c.temporal_radius; ++i) ASSERT_TRUE(push_plane(s, frame));

    LaunchTrace trace;
    s.set_launch_trace(&trace);
    const uint64_t before = s.client().stats().launches;
    auto pending = s.denoise_submit();
    ASSERT_TRUE(pending) << pending.error().chain();
    ASSERT_TRUE(pending->has_value());
    const bool guide = c.prefilter.needs_guide();
    const uint32_t w = 2 * c.search_radius + 1;
    std::vector<std::string> want{"gpu_zero_buffers"};
    for (uint32_t i = 0; i < c.temporal_radius * w * w; ++i) {
      want.insert(want.end(), {guide ? "nlm_distance_pair_ref" : "nlm_distance_pair",
                               "nlm_horizontal_sum_pair", "nlm_vweight_pair_accumulate"});
    }
    for (uint32_t i = 0; i < (w * w - 1) / 2; ++i) {
      want.insert(want.end(), {guide ? "nlm_distance_ref" : "nlm_distance", "nlm_horizontal_sum",
                               "nlm_vertical_weight", "nlm_accumulate"});
    }
    want.push_back("nlm_finish");
    EXPECT_EQ(trace.names(), want);
    EXPECT_EQ(trace.names().size(), c.pass_launches + 2);
    EXPECT_EQ(separable_launch_count(c.temporal_radius, c.search_radius), c.pass_launches);
    // Every launch the client queued was recorded.
    EXPECT_EQ(s.client().stats().launches - before, trace.names().size());
    auto out = std::move(**pending).wait();
    ASSERT_TRUE(out) << out.error().chain();
  }
}

// The whole pass of one output frame on the CPU: the pair road over the
// window frames [earlier, centre, later] held in ring slots 0, 1, 2, then the
// spatial road of the centre, then the finish, which first adds the centre's
// own zero offset with weight 1 and then the self weight wref.
std::vector<float> model_output(const test::separable::Ring& ring, uint32_t temporal_radius,
                                uint32_t search_radius, uint32_t patch_radius, float h2_inv_norm,
                                float noise_offset, float wref) {
  namespace ref = test::separable;
  const uint32_t w = ring.width, h = ring.height;
  const uint64_t px = uint64_t{w} * h;
  const uint32_t centre = temporal_radius;
  ref::Accumulators acc{std::vector<float>(px * ring.lanes), std::vector<float>(px),
                        std::vector<float>(px)};
  const int32_t s = static_cast<int32_t>(search_radius);
  for (int32_t dt = -static_cast<int32_t>(temporal_radius); dt < 0; ++dt) {
    const uint32_t fwd = centre + dt, bwd = centre - dt;
    for (int32_t dy = -s; dy <= s; ++dy) {
      for (int32_t dx = -s; dx <= s; ++dx) {
        const auto [df, db] = ref::distance_pair(ring, centre, fwd, bwd, dx, dy);
        ref::vweight_pair_accumulate(ref::horizontal_sum(df, w, h, patch_radius),
                                     ref::horizontal_sum(db, w, h, patch_radius), ring,
                                     patch_radius, fwd, bwd, dx, dy, h2_inv_norm, noise_offset, {},
                                     acc);
      }
    }
  }
  for (int32_t dy = -s; dy <= 0; ++dy) {
    for (int32_t dx = -s; dx <= s && (dy < 0 || dx < 0); ++dx) {
      const ref::Plane d = ref::distance(ring, centre, centre, dx, dy);
      const ref::Plane weights = ref::vertical_weight(ref::horizontal_sum(d, w, h, patch_radius), w,
                                                      h, patch_radius, h2_inv_norm, noise_offset);
      ref::accumulate(weights, ring, centre, dx, dy, acc);
    }
  }
  std::vector<float> out(px);
  for (uint64_t i = 0; i < px; ++i) {
    const float c = ring.data[(uint64_t{centre} * px + i) * ring.lanes];
    const float wc = wref * std::max(acc.max_weight[i], 1.0f);
    const float total = wc + (acc.weight_sum[i] + 1.0f);
    out[i] = ((c * wc) + (acc.accum[i * ring.lanes] + c)) * (1.0f / total);
  }
  return out;
}

TEST_F(NlmSeparableStream, FinishedFramesMatchAModelOfThePass) {
  struct Case {
    const char* name;
    uint32_t temporal_radius, search_radius, patch_radius;
    bool noise_floor;
  };
  // With a fixed sigma and the noise floor on, every offset of both roads is
  // weighed above the same distance offset (no correlation estimate).
  const Case cases[] = {{"r 1, S 1, P 9", 1, 1, 9, false},
                        {"spatial, S 2, P 12", 0, 2, 12, false},
                        {"r 1, S 1, P 10, noise floor", 1, 1, 10, true}};
  const uint32_t w = 40, h = 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NlmParams params = separable_params(c.temporal_radius, c.search_radius);
    params.patch_radius = c.patch_radius;
    params.strength = 40.0f;
    if (c.noise_floor) params.hq = HqParams{.noise_floor = true, .sigma_override = 0.05f};
    LMX_STREAM_OR_SKIP(s, params, w, h, std::nullopt);
    // Frames 0, 1, 2: the output of frame r has the window [r - r .. r + r].
    const uint32_t frames = 2 * c.temporal_radius + 1;
    std::vector<std::vector<uint8_t>> planes;
    for (uint32_t f = 0; f < frames; ++f) planes.push_back(textured_plane(w, h, 40 + f));
    std::optional<Pending> pending;
    for (uint32_t f = 0; f < frames; ++f) {
      ASSERT_TRUE(push_plane(s, planes[f]));
      auto submitted = s.denoise_submit();
      ASSERT_TRUE(submitted) << submitted.error().chain();
      if (submitted->has_value()) pending = std::move(**submitted);
    }
    ASSERT_TRUE(pending.has_value());
    auto out = std::move(*pending).wait();
    ASSERT_TRUE(out) << out.error().chain();
    const auto& got = std::get<std::vector<float>>(out->data);

    test::separable::Ring ring{w, h, 1, 1, frames, {}};
    for (uint32_t f = 0; f < frames; ++f) {
      for (uint8_t v : planes[f]) ring.data.push_back(static_cast<float>(v) / 255.0f);
    }
    const std::vector<float> want =
        model_output(ring, c.temporal_radius, c.search_radius, c.patch_radius, s.h2_inv_norm(),
                     s.noise_offset(), 1.0f);
    if (c.noise_floor) {
      EXPECT_GT(s.noise_offset(), 0.0f);
    }
    ASSERT_EQ(got.size(), want.size());
    size_t reported = 0;
    double moved = 0.0;
    for (size_t i = 0; i < got.size(); ++i) {
      moved += std::abs(want[i] - ring.data[c.temporal_radius * got.size() + i]);
      if (!(std::abs(got[i] - want[i]) <= 2e-5f) && reported++ < 8) {
        ADD_FAILURE() << "pixel " << i << " is " << got[i] << ", the model gives " << want[i];
      }
    }
    // The frame was really filtered, not passed through.
    EXPECT_GT(moved / got.size(), 1e-3);
  }
}

TEST_F(NlmSeparableStream, FlatFramesOfEveryKindComeBackFlat) {
  // Whatever the weights, a window of one value averages to that value, in
  // every lane the kind stores.
  for (StreamKind kind : {StreamKind::Luma, StreamKind::Chroma, StreamKind::Fused}) {
    SCOPED_TRACE(to_text(kind));
    NlmParams params = separable_params(1, 1);
    params.stream_kind = kind;
    LMX_STREAM_OR_SKIP(s, params, 37, 11, std::nullopt);
    const std::vector<uint8_t> plane = test::flat_plane(s.shape().pixels(), 120, Depth::Eight);
    const std::vector<PlaneView> planes(params.channels(), PlaneView(plane));
    ASSERT_TRUE(s.push_frame_wire(planes, Depth::Eight));
    ASSERT_TRUE(s.push_frame_wire(planes, Depth::Eight));
    auto pending = s.denoise_submit();
    ASSERT_TRUE(pending && pending->has_value());
    auto out = std::move(**pending).wait();
    ASSERT_TRUE(out) << out.error().chain();
    const auto& floats = std::get<std::vector<float>>(out->data);
    ASSERT_EQ(floats.size(), s.shape().pixels() * params.channels());
    for (float f : floats) ASSERT_NEAR(f, 120.0f / 255.0f, 1e-5f);
  }
}

TEST_F(NlmSeparableStream, MotionAndConfidenceRunOnThePairRoad) {
  // Motion-compensated neighbours and confidence-scaled weights of a window
  // of one value still average to that value.
  NlmParams motion = separable_params(1, 1);
  motion.motion_compensation =
      motion::MotionCompensationMode::with(motion::MotionSearch{16, 8, 4, 2, {}});
  NlmParams confidence = separable_params(1, 1);
  confidence.hq = HqParams{.sigma_override = 0.05f, .temporal_confidence = true};
  for (const NlmParams& p : {motion, confidence}) {
    ASSERT_TRUE(p.validate()) << p.validate().error().chain();
    LMX_STREAM_OR_SKIP(s, p, 40, 32, std::nullopt);
    const std::vector<uint8_t> plane = test::flat_plane(s.shape().pixels(), 90, Depth::Eight);
    ASSERT_TRUE(push_plane(s, plane));
    ASSERT_TRUE(push_plane(s, plane));
    auto pending = s.denoise_submit();
    ASSERT_TRUE(pending && pending->has_value());
    auto out = std::move(**pending).wait();
    ASSERT_TRUE(out) << out.error().chain();
    for (float f : std::get<std::vector<float>>(out->data)) ASSERT_NEAR(f, 90.0f / 255.0f, 1e-5f);
  }
}

TEST_F(NlmSeparableStream, TheLargestPatchRadiusIsSeparable) {
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  // The largest patch radius builds on the separable road; 8 stays fused.
  NlmParams largest = separable_params(2, 2);
  largest.patch_radius = 16;
  LMX_STREAM_OR_SKIP(s16, largest, 40, 32, Depth::Eight);
  EXPECT_TRUE(s16.use_separable());
  NlmParams fused = separable_params(0, 2);
  fused.patch_radius = 8;
  LMX_STREAM_OR_SKIP(s8, fused, 40, 32, Depth::Eight);
  EXPECT_FALSE(s8.use_separable());
}

}  // namespace
}  // namespace lumivex::core::nlmeans
