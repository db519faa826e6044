// The separable road of the NL-means stream on the Vulkan CPU adapter: the
// launch sequence of one output frame, the finished frame against a CPU model
// of the whole pass built from the kernel references, with and without
// motion-compensated neighbours and their confidence, and where the road
// begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/motion/layout.hpp"
#include "kernels/nlmeans/nlm_finish.hpp"
#include "lumivex-core/kernels/nlmeans/separable/reference.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "streams/nlmeans/main_pass_separable.hpp"
#include "support/buffers.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::Depth;
using settings::HqParams;
using settings::MotionCompensationMode;
using settings::MotionSearch;
using settings::PrefilterMode;
using settings::StreamKind;
namespace {

class NlmSeparableStream : public test::DeviceTest {};

model::NlmParams separable_params(uint32_t temporal_radius, uint32_t search_radius) {
  model::NlmParams p = test::spatial_params(StreamKind::Luma);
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

Result<void> push_plane(streams::nlmeans::NlmDenoiser& s, const std::vector<uint8_t>& plane) {
  const PlaneView planes[] = {plane};
  return s.push_frame_wire(planes, Depth::Eight);
}

// Pushes `frames` in order, submitting after each, and waits for the last
// output: with 2r + 1 frames, the frame r of the window [0 .. 2r].
Result<std::vector<float>> last_output(streams::nlmeans::NlmDenoiser& s,
                                       const std::vector<std::vector<uint8_t>>& frames) {
  std::optional<streams::Pending> pending;
  for (const auto& frame : frames) {
    if (auto ok = push_plane(s, frame); !ok) return std::unexpected(ok.error());
    auto submitted = s.denoise_submit();
    if (!submitted) return std::unexpected(submitted.error());
    if (submitted->has_value()) pending = std::move(**submitted);
  }
  if (!pending) return fail("no output frame");
  auto out = std::move(*pending).wait();
  if (!out) return std::unexpected(out.error());
  return std::get<std::vector<float>>(out->data);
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
    model::NlmParams params = separable_params(c.temporal_radius, c.search_radius);
    params.prefilter = c.prefilter;
    LMX_STREAM_OR_SKIP(s, params, 40, 32, std::nullopt);
    EXPECT_TRUE(s.use_separable());
    // The first push fills the window by repetition; temporal windows need
    // their newest frames too, each another picture (a copy of the frame
    // beside it would pad the window and weigh nothing).
    for (uint32_t i = 0; i <= c.temporal_radius; ++i) {
      ASSERT_TRUE(push_plane(s, textured_plane(40, 32, 5 + i)));
    }

    model::LaunchTrace trace;
    s.set_launch_trace(&trace);
    const uint64_t before = s.client().stats().launches;
    auto pending = s.denoise_submit();
    ASSERT_TRUE(pending) << pending.error().chain();
    ASSERT_TRUE(pending->has_value());
    const bool guide = c.prefilter.needs_guide();
    const uint32_t w = 2 * c.search_radius + 1;
    // A temporal window first reads the noise of its centre, which the
    // centre's weight follows: the clip's first frame, whose temporal
    // statistics are cleared, so its spatial measurement is made for it;
    // then, before the main pass, the temporal statistics of the next centre
    // against it alone, whose read-back the next output waits for.
    std::vector<std::string> want;
    if (c.temporal_radius > 0) {
      want = {"nlm_temporal_stats_zero", "nlm_noise_partial", "nlm_noise_reduce",
              "nlm_temporal_noise_matched"};
    }
    const size_t noise_stages = want.size();
    want.push_back("gpu_zero_buffers");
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
    EXPECT_EQ(trace.names().size(), noise_stages + c.pass_launches + 2);
    EXPECT_EQ(streams::nlmeans::separable_launch_count(c.temporal_radius, c.search_radius),
              c.pass_launches);
    // Every launch the client queued was recorded.
    EXPECT_EQ(s.client().stats().launches - before, trace.names().size());
    auto out = std::move(**pending).wait();
    ASSERT_TRUE(out) << out.error().chain();
  }
}

// The whole pass of one output frame on the CPU: the pair road over the
// window frames [earlier, centre, later] held in ring slots 0, 1, 2, its
// weights scaled by `conf` (the one pair of radius 1), then the spatial road
// of the centre, then the finish, which weighs the centre wref x the larger
// of the largest weight and the floor.
std::vector<float> model_output(const test::kernels::nlmeans::separable::Ring& ring,
                                uint32_t temporal_radius, uint32_t search_radius,
                                uint32_t patch_radius, float h2_inv_norm, float noise_offset,
                                float wref,
                                const test::kernels::nlmeans::separable::Confidence& conf = {}) {
  namespace ref = test::kernels::nlmeans::separable;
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
        ref::vweight_pair_accumulate(ref::horizontal_sum_pair(df, w, h, patch_radius),
                                     ref::horizontal_sum_pair(db, w, h, patch_radius), ring,
                                     patch_radius, fwd, bwd, dx, dy, h2_inv_norm, noise_offset,
                                     conf, acc);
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
    const float wc = wref * std::max(acc.max_weight[i], core::kernels::nlmeans::kCentreFloor);
    const float total = wc + acc.weight_sum[i];
    out[i] = ((c * wc) + acc.accum[i * ring.lanes]) * (1.0f / total);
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
    model::NlmParams params = separable_params(c.temporal_radius, c.search_radius);
    params.patch_radius = c.patch_radius;
    params.strength = 40.0f;
    if (c.noise_floor) params.hq = HqParams{.noise_floor = true, .sigma_override = 0.05f};
    LMX_STREAM_OR_SKIP(s, params, w, h, std::nullopt);
    // Frames 0, 1, 2: the output of frame r has the window [r - r .. r + r].
    const uint32_t frames = 2 * c.temporal_radius + 1;
    std::vector<std::vector<uint8_t>> planes;
    for (uint32_t f = 0; f < frames; ++f) planes.push_back(textured_plane(w, h, 40 + f));
    auto out = last_output(s, planes);
    ASSERT_TRUE(out) << out.error().chain();
    const std::vector<float>& got = *out;

    test::kernels::nlmeans::separable::Ring ring{w, h, 1, 1, frames, {}};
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
    model::NlmParams params = separable_params(1, 1);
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

float largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
  float most = 0.0f;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// With motion compensation and confidence, the pair road weighs the
// neighbours warped onto the centre frame and scales their weights by the
// confidence of their blocks. On a noisy pan across a photograph the frame
// matches the model of the pass fed the stream's own warped window and
// confidence fields (the motion stages are tested on their own), and is far
// from the model fed the raw neighbours or no confidence, so either fault
// shows.
TEST_F(NlmSeparableStream, PairRoadWeighsWarpedNeighboursByTheirConfidence) {
  const auto photo = test::load_kodak("kodim05.ppm");
  if (!photo) LMX_MISSING("kodim05.ppm missing (LUMIVEX_TEST_DATA names the photographs)");
  const uint32_t w = 64, h = 48;
  const test::Clip clip =
      test::add_noise(test::pan_luma(*photo, w, h, 3, 300, 200, 3, 1), 12.0, 17);
  model::NlmParams params = separable_params(1, 1);
  params.strength = 40.0f;
  params.motion_compensation = MotionCompensationMode::with(MotionSearch{16, 8, 4, 2, {}});
  // A floor below the noise of a frame pair leaves confidences between 0 and 1.
  params.hq = HqParams{.sigma_override = 0.04f, .temporal_confidence = true};
  LMX_STREAM_OR_SKIP(s, params, w, h, std::nullopt);
  ASSERT_TRUE(s.use_separable());
  // The output of frame 1, whose window is frames [0, 1, 2].
  auto out = last_output(s, clip.frames);
  ASSERT_TRUE(out) << out.error().chain();
  const std::vector<float>& got = *out;

  // The window by position, from the stream's rings: warped and raw.
  const uint64_t px = uint64_t{w} * h;
  const auto warped = test::read_back<float>(s.client(), s.motion().buffers().compensated_input);
  const auto input = test::read_back<float>(s.client(), s.input());
  test::kernels::nlmeans::separable::Ring ring{w, h, 1, 1, 3, {}};
  test::kernels::nlmeans::separable::Ring raw = ring;
  for (uint32_t position = 0; position < 3; ++position) {
    const uint64_t at = uint64_t{s.window().position_slot(position)} * px;
    ring.data.insert(ring.data.end(), warped.begin() + at, warped.begin() + at + px);
    raw.data.insert(raw.data.end(), input.begin() + at, input.begin() + at + px);
  }
  // Field 0 belongs to the earlier neighbour, field 1 to the later one.
  const analysis::motion::MotionCtx& grid = *s.motion().layout().confidence_grid();
  const auto fields = test::read_back<float>(s.client(), s.motion().buffers().confidence_buf);
  const auto field = [&](uint32_t k) {
    const uint64_t at = analysis::motion::confidence_byte_offset(grid, k) / 4;
    return std::vector<float>(fields.begin() + at, fields.begin() + at + grid.blocks());
  };
  // The pixels of the blocks that reach past the edge take the nearest inner one's.
  const test::kernels::nlmeans::separable::Confidence conf{
      true,
      grid.step,
      grid.blocks_x,
      grid.blocks_y,
      analysis::motion::inner_blocks(w, grid, grid.blocks_x),
      analysis::motion::inner_blocks(h, grid, grid.blocks_y),
      field(0),
      field(1)};
  const auto [lowest, highest] = std::minmax_element(conf.fwd.begin(), conf.fwd.end());
  ASSERT_LT(*lowest, 0.9f) << "every block is confident: the scaling would not show";
  ASSERT_GT(*highest, 0.0f);

  const auto model = [&](const test::kernels::nlmeans::separable::Ring& r,
                         const test::kernels::nlmeans::separable::Confidence& c) {
    return model_output(r, 1, 1, params.patch_radius, s.h2_inv_norm(), s.noise_offset(), 1.0f, c);
  };
  const std::vector<float> want = model(ring, conf);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_LE(largest_difference(got, want), 2e-5f);
  EXPECT_GT(largest_difference(got, model(raw, conf)), 1e-3f) << "the warp does not show";
  EXPECT_GT(largest_difference(got, model(ring, {})), 1e-3f) << "the confidence does not show";
}

TEST_F(NlmSeparableStream, TheLargestPatchRadiusIsSeparable) {
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  // The largest patch radius builds on the separable road; 8 stays fused.
  model::NlmParams largest = separable_params(2, 2);
  largest.patch_radius = 16;
  LMX_STREAM_OR_SKIP(s16, largest, 40, 32, Depth::Eight);
  EXPECT_TRUE(s16.use_separable());
  model::NlmParams fused = separable_params(0, 2);
  fused.patch_radius = 8;
  LMX_STREAM_OR_SKIP(s8, fused, 40, 32, Depth::Eight);
  EXPECT_FALSE(s8.use_separable());
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
