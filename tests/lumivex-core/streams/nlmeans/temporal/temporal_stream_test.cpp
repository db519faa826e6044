// Temporal NL-means streams on the fused road: creation accepts them, with
// motion and confidence too; one output frame clears the accumulators, runs one
// pair launch per temporal distance, then the centre frame's window and the
// finish; the pair launches read the centre and its neighbours from the right
// ring slots, the farthest pair first; flat frames of every stream kind come
// back unchanged; a window refilled after a reset owes nothing to the frames
// before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "streams/nlmeans/denoiser.hpp"
#include "streams/nlmeans/main_pass_temporal.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::Depth;
using settings::HqParams;
using settings::MotionCompensationMode;
using settings::MotionEstimation;
using settings::MotionSearch;
using settings::PrefilterMode;
using settings::StreamKind;
namespace {

class TemporalStream : public test::DeviceTest {};

model::NlmParams temporal_params(StreamKind kind, uint32_t r) {
  model::NlmParams p = test::spatial_params(kind);
  p.temporal_radius = r;
  p.patch_radius = 1;
  p.search_radius = 1;
  return p;
}

Result<void> push_flat(streams::nlmeans::NlmDenoiser& s, uint32_t value) {
  std::vector<std::vector<uint8_t>> planes(
      s.shape().channels, test::flat_plane(s.shape().pixels(), value, Depth::Eight));
  std::vector<PlaneView> views(planes.begin(), planes.end());
  return s.push_frame_wire(views, Depth::Eight);
}

TEST_F(TemporalStream, CreationAcceptsTheFusedRoadWithMotionAndConfidence) {
  if (!test::open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  for (uint32_t r : {1u, 8u}) {
    model::NlmParams p = temporal_params(StreamKind::Luma, r);
    p.patch_radius = 8;
    p.search_radius = 8;
    auto built = test::build_stream(p, 48, 32, Depth::Eight);
    EXPECT_TRUE(built) << "r=" << r << ": " << built.error().chain();
  }
  model::NlmParams moving = temporal_params(StreamKind::Luma, 2);
  moving.motion_compensation =
      MotionCompensationMode::with(MotionSearch{16, 8, 4, 2, MotionEstimation::automatic()});
  model::NlmParams confident = temporal_params(StreamKind::Luma, 1);
  confident.hq = HqParams{};
  confident.hq->sigma_override = 0.05f;
  confident.hq->temporal_confidence = true;
  for (const model::NlmParams& p : {moving, confident}) {
    ASSERT_TRUE(p.validate()) << p.validate().error().chain();
    auto built = test::build_stream(p, 48, 32, Depth::Eight);
    EXPECT_TRUE(built) << built.error().chain();
  }
}

TEST_F(TemporalStream, OneOutputFrameRunsThePairsThenTheCentreWindow) {
  struct Case {
    const char* name;
    uint32_t r;
    PrefilterMode prefilter;
    std::vector<std::string> submit;
  };
  const Case cases[] = {
      {"r 1",
       1,
       PrefilterMode::none(),
       {"gpu_zero_buffers", "nlm_fused_pair_accumulate_window", "nlm_fused_single_window",
        "nlm_finish", "gpu_pack_wire"}},
      {"r 2",
       2,
       PrefilterMode::none(),
       {"gpu_zero_buffers", "nlm_fused_pair_accumulate_window", "nlm_fused_pair_accumulate_window",
        "nlm_fused_single_window", "nlm_finish", "gpu_pack_wire"}},
      {"r 2, bilateral guide",
       2,
       PrefilterMode::bilateral(1.0f, 0.1f),
       {"gpu_zero_buffers", "nlm_fused_pair_accumulate_window_ref",
        "nlm_fused_pair_accumulate_window_ref", "nlm_fused_single_window_ref", "nlm_finish",
        "gpu_pack_wire"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::NlmParams p = temporal_params(StreamKind::Luma, c.r);
    p.prefilter = c.prefilter;
    LMX_STREAM_OR_SKIP(stream, p, 48, 32, Depth::Eight);
    // The first frame fills the window's past; the window is full after r + 1.
    for (uint32_t i = 0; i < c.r; ++i) {
      ASSERT_TRUE(push_flat(stream, 100 + i));
      auto early = stream.denoise_submit();
      ASSERT_TRUE(early);
      EXPECT_FALSE(early->has_value()) << "push " << i;
    }
    ASSERT_TRUE(push_flat(stream, 120));
    model::LaunchTrace trace;
    stream.set_launch_trace(&trace);
    auto pending = stream.denoise_submit();
    stream.set_launch_trace(nullptr);
    ASSERT_TRUE(pending && pending->has_value());
    auto frame = std::move(**pending).wait();
    ASSERT_TRUE(frame) << frame.error().chain();
    // First the noise reading of the centre, which the centre's weight
    // follows: the clip's first frame, whose temporal statistics are cleared,
    // so its spatial measurement is made for it; then, before the main pass,
    // the temporal statistics of the next centre against it alone (its
    // spatial measurement waits for a reading that fails), whose read-back
    // the next output waits for.
    std::vector<std::string> want = {"nlm_temporal_stats_zero", "nlm_noise_partial",
                                     "nlm_noise_reduce", "nlm_temporal_noise_matched"};
    want.insert(want.end(), c.submit.begin(), c.submit.end());
    EXPECT_EQ(trace.names(), want);
  }
}

// The pair launches of a window whose slots wrap: with 7 frames written and
// r = 2 the centre is in slot 4 and its neighbours in slots 2, 3, 0 and 1.
// Every slot holds its own flat value and every weight is 1 (the noise offset
// exceeds every distance), so the accumulators hold exactly the neighbours'
// values, each (2S + 1)^2 times, and never the centre's.
TEST_F(TemporalStream, PairsReadTheCentreAndItsNeighboursFromTheirSlots) {
  auto client = test::open_cpu_client();
  if (!client) LMX_MISSING("no Vulkan CPU adapter");
  constexpr uint32_t kR = 2, kS = 1;
  const model::FrameShape shape{40, 9, 1, 1, 2 * kR + 1};
  const streams::nlmeans::LaunchCtx ctx = streams::nlmeans::LaunchCtx::make(shape);
  model::RingWindow window;
  window.radius = kR;
  window.frame_count = 7;
  window.window_fill = 5;
  ASSERT_EQ(window.position_slot(kR), 4u);

  std::vector<float> ring(shape.ring_floats());
  const float slot_value[] = {0.0625f, 0.125f, 0.25f, 0.5f, 0.75f};
  for (uint32_t s = 0; s < shape.slots; ++s) {
    std::fill_n(ring.begin() + s * shape.frame_floats(), shape.frame_floats(), slot_value[s]);
  }
  auto upload = [&](const std::vector<float>& v) {
    auto b = client->upload_bytes(std::as_bytes(std::span<const float>(v)));
    EXPECT_TRUE(b) << b.error().chain();
    return *b;
  };
  const gpu::GpuBuffer input = upload(ring);
  const streams::nlmeans::Accumulators acc{upload(std::vector<float>(shape.pixels(), 0.0f)),
                                           upload(std::vector<float>(shape.pixels(), 0.0f)),
                                           upload(std::vector<float>(shape.pixels(), 0.0f))};
  const gpu::GpuBuffer placeholder = upload(std::vector<float>{0.0f});
  const analysis::motion::PairConfidence none =
      analysis::motion::pair_confidence_placeholder(placeholder);
  auto request = streams::nlmeans::fused_pair_window_spec(shape, 1, kS, false, none);
  ASSERT_TRUE(request) << request.error().chain();
  auto kernel = client->prepare(request->spec, request->alias_mask);
  ASSERT_TRUE(kernel) << kernel.error().chain();
  const streams::nlmeans::FusedPairPass pass{*kernel, {},  1,    kS,     &input,
                                             nullptr, acc, 1.0f, 1000.0f};
  std::vector<int32_t> asked;
  model::LaunchTrace trace;
  auto ok = streams::nlmeans::run_fused_temporal_pairs(
      *client, shape, ctx, window, pass,
      [&](int32_t dt) {
        asked.push_back(dt);
        return none;
      },
      [](int32_t) { return streams::nlmeans::PairKeep{}; }, &trace);
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(asked, (std::vector<int32_t>{-2, -1}));
  EXPECT_EQ(trace.names().size(), 2u);

  auto read = [&](const gpu::GpuBuffer& b) {
    auto bytes = client->read_blocking(b.whole());
    EXPECT_TRUE(bytes) << bytes.error().chain();
    std::vector<float> v(bytes->size() / 4);
    std::memcpy(v.data(), bytes->data(), bytes->size());
    return v;
  };
  // A candidate whose own pixel lies past the frame's edge weighs nothing, so
  // a pixel on the edge has fewer than (2S + 1)^2 offsets a neighbour.
  const auto offsets_at = [&](uint32_t p) {
    const auto along = [](uint32_t c, uint32_t n) {
      return static_cast<float>(std::min(c + kS, n - 1) - (c >= kS ? c - kS : 0) + 1);
    };
    return along(p % shape.width, shape.width) * along(p / shape.width, shape.height);
  };
  const float neighbours = slot_value[2] + slot_value[3] + slot_value[0] + slot_value[1];
  const std::vector<float> accum = read(acc.accum), weights = read(acc.weight_sum);
  for (uint32_t p = 0; p < accum.size(); ++p) {
    ASSERT_EQ(accum[p], offsets_at(p) * neighbours) << "pixel " << p;
    ASSERT_EQ(weights[p], 2 * kR * offsets_at(p)) << "pixel " << p;
  }
  for (float v : read(acc.max_weight)) ASSERT_EQ(v, 1.0f);

  // Repeats that pad the clip's ends add nothing: with the frame two after
  // the centre a repeat, and both frames one away too, the pair at distance
  // 1 is not launched and the pair at distance 2 adds its earlier frame
  // (slot 2) alone, onto the sums above.
  asked.clear();
  model::LaunchTrace padded;
  ok = streams::nlmeans::run_fused_temporal_pairs(
      *client, shape, ctx, window, pass,
      [&](int32_t dt) {
        asked.push_back(dt);
        return none;
      },
      [](int32_t dt) {
        return dt == -2 ? streams::nlmeans::PairKeep{.fwd = 1.0f, .bwd = 0.0f}
                        : streams::nlmeans::PairKeep{.fwd = 0.0f, .bwd = 0.0f};
      },
      &padded);
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(asked, (std::vector<int32_t>{-2}));
  EXPECT_EQ(padded.names().size(), 1u);
  const std::vector<float> padded_accum = read(acc.accum), padded_weights = read(acc.weight_sum);
  for (uint32_t p = 0; p < padded_accum.size(); ++p) {
    ASSERT_EQ(padded_accum[p], offsets_at(p) * (neighbours + slot_value[2])) << "pixel " << p;
    ASSERT_EQ(padded_weights[p], (2 * kR + 1) * offsets_at(p)) << "pixel " << p;
  }
}

// Flat frames of one value come back unchanged from every stream kind, the
// flush's repeated last frames included.
TEST_F(TemporalStream, FlatFramesOfEveryKindComeBackUnchanged) {
  struct Case {
    StreamKind kind;
    uint32_t r;
  };
  for (const Case c :
       {Case{StreamKind::Luma, 1}, Case{StreamKind::Chroma, 2}, Case{StreamKind::Fused, 1}}) {
    SCOPED_TRACE(to_text(c.kind) + ", r " + std::to_string(c.r));
    LMX_STREAM_OR_SKIP(stream, temporal_params(c.kind, c.r), 24, 16, Depth::Eight);
    size_t outputs = 0;
    auto expect_flat = [&](const FrameOutput& out) {
      ++outputs;
      const auto& bytes = std::get<ByteBuffer>(out.data);
      EXPECT_EQ(bytes, ByteBuffer(stream.shape().pixels() * stream.shape().channels, 77));
    };
    for (int f = 0; f < 3; ++f) {
      ASSERT_TRUE(push_flat(stream, 77));
      auto pending = stream.denoise_submit();
      ASSERT_TRUE(pending);
      if (!pending->has_value()) continue;
      auto frame = std::move(**pending).wait();
      ASSERT_TRUE(frame) << frame.error().chain();
      expect_flat(*frame);
    }
    ASSERT_TRUE(stream.flush(expect_flat));
    EXPECT_EQ(outputs, 3u);
  }
}

// A stream reset and filled again with a window (its first frames pushed
// without outputs, as a reseed primes them) gives what a fresh stream gives
// for that window: nothing of the frames before the reset stays in the sums.
TEST_F(TemporalStream, AWindowRefilledAfterAResetMatchesAFreshStream) {
  constexpr uint32_t kW = 32, kH = 24;
  std::vector<std::vector<uint8_t>> frames(7, std::vector<uint8_t>(size_t{kW} * kH));
  for (size_t f = 0; f < frames.size(); ++f) {
    for (size_t i = 0; i < frames[f].size(); ++i) {
      frames[f][i] = static_cast<uint8_t>((i * 37 + f * 101 + (i * i) % 13) % 256);
    }
  }
  // Frames n - 1 and n without outputs, then n + 1 with the output of n.
  auto refill = [&](streams::nlmeans::NlmDenoiser& s, size_t n) -> std::optional<ByteBuffer> {
    s.reset_stream_state();
    for (size_t f : {n - 1, n, n + 1}) {
      const PlaneView planes[] = {frames[f]};
      if (!s.push_frame_wire(planes, Depth::Eight)) return std::nullopt;
    }
    auto pending = s.denoise_submit();
    if (!pending || !pending->has_value()) return std::nullopt;
    auto out = std::move(**pending).wait();
    if (!out) return std::nullopt;
    return std::get<ByteBuffer>(std::move(out->data));
  };
  LMX_STREAM_OR_SKIP(fresh, temporal_params(StreamKind::Luma, 1), kW, kH, Depth::Eight);
  LMX_STREAM_OR_SKIP(reused, temporal_params(StreamKind::Luma, 1), kW, kH, Depth::Eight);
  const auto want = refill(fresh, 3);
  ASSERT_TRUE(want);
  ASSERT_TRUE(refill(reused, 5));
  const auto got = refill(reused, 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *want);
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
