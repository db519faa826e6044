// The NL-means stream on the Vulkan CPU adapter: what creation refuses, the
// launch order of pushed and output frames, the alternating output buffers,
// wire and float read-back, the flush, and the stream behind the facade.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lumivex/core/facade/denoiser.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "support/require.hpp"
#include "support/stream_support.hpp"

namespace lumivex::core::streams::nlmeans {
using settings::Depth;
using settings::depth_wire_bytes;
using settings::HqParams;
using settings::PrefilterMode;
using settings::StreamKind;
namespace {

// These fixtures add nothing to test::DeviceTest. Each only names a suite, so that the tests can
// be filtered by what they cover.
class NlmStreamCreate : public test::DeviceTest {};
class NlmStreamFacade : public test::DeviceTest {};
class NlmStreamFlush : public test::DeviceTest {};
class NlmStreamLaunches : public test::DeviceTest {};
class NlmStreamRingView : public test::DeviceTest {};
class NlmStreamOutputs : public test::DeviceTest {};

using test::flat_plane;
using test::open_cpu_client;
using test::spatial_params;

// Planes of one flat frame for the stream's kind.
std::vector<std::vector<uint8_t>> flat_frame(const streams::nlmeans::NlmDenoiser& s,
                                             std::vector<uint32_t> values, Depth depth) {
  std::vector<std::vector<uint8_t>> planes;
  // One value makes one plane, so the caller chooses the plane count: one value for Luma, two for
  // Chroma and three for Fused. Values are in the units of the given depth, for example 0 to 1023
  // for Depth::Ten.
  for (uint32_t v : values) planes.push_back(flat_plane(s.shape().pixels(), v, depth));
  return planes;
}

// Callers mostly pass the temporary that flat_frame returns, which dies at the end of the calling
// statement, so nothing may depend on these bytes once the push has returned.
Result<void> push(streams::nlmeans::NlmDenoiser& s, const std::vector<std::vector<uint8_t>>& planes,
                  Depth depth) {
  std::vector<PlaneView> views(planes.begin(), planes.end());
  return s.push_frame_wire(views, depth);
}

TEST_F(NlmStreamCreate, RefusesWhatIsNotBuiltOrDoesNotFitNamingIt) {
  // Every case below expects a failure, so a machine without the adapter has to be told apart
  // first, or its failure would be mistaken for a refusal.
  if (!open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  struct Case {
    const char* name;
    model::NlmParams params;
    uint32_t width, height;
    std::vector<std::string> expected;
    bool unrecoverable = false;  // a broken invariant of the engine, not the caller's error
  };
  // Starts from the spatial luma parameters and applies one change, so that a refusal can be put
  // down to that change.
  auto with = [](auto change) {
    model::NlmParams p = spatial_params(StreamKind::Luma);
    change(p);
    return p;
  };
  // The ring case sits just past its limit: 16384 x 8200 pixels at 16 bytes each are 2149580800
  // bytes, 2097152 more than 2 GiB, while 8192 rows would take 2 GiB exactly.
  const std::vector<Case> cases{
      {"measured strength whose floor makes the normaliser overflow",
       with([](model::NlmParams& p) {
         // 1e-17 squared is 1e-34, which an f32 still holds, and 65025 / (3 * 1e-34) is about
         // 2.2e38, still finite. The overflow therefore needs the low floor of the measured noise
         // level on top of the small strength, and the message has to name both.
         p.strength = 1e-17f;
         p.hq = HqParams{.auto_strength = true};
       }),
       64,
       48,
       {"strength=1e-17", "lowest noise level", "not finite"}},
      {"normaliser past f32",
       with([](model::NlmParams& p) { p.strength = 1e-30f; }),
       64,
       48,
       {"strength=1e-30", "not finite"}},
      {"fixed sigma so small the normaliser overflows",
       with([](model::NlmParams& p) {
         // With sigma_override set there is no measured level to blame, so only the overflow is
         // expected in the message. A square of 1e-20 is 1e-40, and 65025 divided by that is far
         // past the largest f32, about 3.4e38.
         p.strength = 1e-20f;
         p.hq = HqParams{.auto_strength = true, .sigma_override = 1e-20f};
       }),
       64,
       48,
       {"not finite"}},
      {"bilateral tile past shared memory",
       with([](model::NlmParams& p) {
         p.stream_kind = StreamKind::Fused;
         // The size of the first argument is what is refused here: bilateral guides of 0.2 and 1.0
         // with the same second argument build in the tests below.
         p.prefilter = PrefilterMode::bilateral(11.0f, 0.1f);
       }),
       64,
       48,
       {"bilateral prefilter sigma_s=11", "shared memory", "device's limit"}},
      // Past the storage-buffer range a ring is reached by address, up to the
      // CPU adapter's largest allocation of 2 GiB.
      {"ring past the largest allocation",
       with([](model::NlmParams& p) { p.stream_kind = StreamKind::Fused; }),
       16384,
       8200,
       {"a clip of 16384x8200 needs 2149580800 bytes in one buffer for the frame ring",
        "four values per pixel", "reaches in one buffer", "channel_mode=\"lumachroma\""}},
      // Denoiser::create refuses both first; a stream built past it fails
      // its creation rather than end the host.
      {"parameters never validated",
       with([](model::NlmParams& p) { p.patch_radius = 99; }),
       64,
       48,
       {"internal error: invalid model::NlmParams"},
       true},
      {"frame below 3x3", spatial_params(StreamKind::Luma), 2, 48, {"2x48", "below"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = test::build_stream(c.params, c.width, c.height, Depth::Eight);
    // Stops the whole test at the first case that is accepted, because the lines below read
    // error(), which only a failed result has.
    ASSERT_FALSE(stream);
    // Fragments are matched instead of the whole message, so the wording may change as long as the
    // offending value and the limit are still named.
    for (const std::string& part : c.expected) {
      EXPECT_NE(stream.error().message().find(part), std::string::npos) << stream.error().message();
    }
    EXPECT_EQ(stream.error().is_unrecoverable(), c.unrecoverable);
  }
}

TEST_F(NlmStreamCreate, SmallestFrameHoldsOnlyTheBuffersItNeeds) {
  model::NlmParams params = spatial_params(StreamKind::Luma);
  // The patch is 2 * 4 + 1 = 9 pixels wide, three times the frame, so creation must accept a patch
  // that reaches past the frame on both sides.
  params.patch_radius = 4;
  LMX_STREAM_OR_SKIP(s, params, 3, 3, std::nullopt);
  // 3 x 3 pixels of one 4-byte float are 36 bytes: the ring of a spatial stream holds a single
  // frame, and both output buffers are the same size.
  EXPECT_EQ(s.input().size(), 36u);
  EXPECT_FALSE(s.reference().valid());
  EXPECT_EQ(s.output(0).size(), 36u);
  EXPECT_EQ(s.output(1).size(), 36u);
  // 65025 is 255 squared and 81 is the patch area, 9 x 9, which gives about 1.858. The comparison
  // is exact, so even a reordering of the float operations in the stream can fail it.
  EXPECT_EQ(s.h2_inv_norm(), 65025.0f / (3.0f * 12.0f * 12.0f * 81.0f));
  EXPECT_FALSE(s.use_separable());

  model::NlmParams guided = spatial_params(StreamKind::Fused);
  guided.prefilter = PrefilterMode::bilateral(0.2f, 0.1f);
  LMX_STREAM_OR_SKIP(g, guided, 3, 3, Depth::Eight);
  // A Fused pixel takes four floats, 16 bytes, in the guide although the stream has three planes,
  // so the buffer is 144 bytes and not 108.
  EXPECT_EQ(g.reference().size(), 3u * 3u * 16u);
  EXPECT_TRUE(g.use_reference());
}

TEST_F(NlmStreamLaunches, OneFrameRunsTheStagesInOrder) {
  struct Case {
    const char* name;
    PrefilterMode prefilter;
    std::optional<Depth> depth;
    // Launches are split by the call that queues them. A guide is made while its frame is pushed,
    // so by the time of the submit it is ready for the _ref kernel to read.
    std::vector<std::string> push;
    std::vector<std::string> submit;
  };
  // A float stream differs from a wire stream only in lacking the final gpu_pack_wire. The pilot
  // guide runs a whole plain pass of its own during the push, and the main pass then repeats those
  // stages with the guide.
  const std::vector<Case> cases{
      {"plain, wire",
       PrefilterMode::none(),
       Depth::Eight,
       {"gpu_unpack_wire"},
       {"gpu_zero_buffers", "nlm_fused_single_window", "nlm_finish", "gpu_pack_wire"}},
      {"plain, float",
       PrefilterMode::none(),
       std::nullopt,
       {"gpu_unpack_wire"},
       {"gpu_zero_buffers", "nlm_fused_single_window", "nlm_finish"}},
      {"bilateral guide",
       PrefilterMode::bilateral(1.0f, 0.1f),
       Depth::Eight,
       {"gpu_unpack_wire", "nlm_bilateral"},
       {"gpu_zero_buffers", "nlm_fused_single_window_ref", "nlm_finish", "gpu_pack_wire"}},
      {"nl-means pilot guide",
       PrefilterMode::nlm_spatial(0.4f),
       Depth::Eight,
       {"gpu_unpack_wire", "gpu_zero_buffers", "nlm_fused_single_window", "nlm_finish"},
       {"gpu_zero_buffers", "nlm_fused_single_window_ref", "nlm_finish", "gpu_pack_wire"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::NlmParams params = spatial_params(StreamKind::Luma);
    params.prefilter = c.prefilter;
    LMX_STREAM_OR_SKIP(s, params, 19, 11, c.depth);
    model::LaunchTrace trace;
    s.set_launch_trace(&trace);

    // Read after creation, so that launches made while building the stream do not count towards
    // the difference checked below.
    const uint64_t before = s.client().stats().launches;
    ASSERT_TRUE(push(s, flat_frame(s, {90}, Depth::Eight), Depth::Eight));
    EXPECT_EQ(trace.names(), c.push);
    // Without this the names from the push would stand in front of those from the submit.
    trace.clear();
    // The result carries two answers: the outer one tells whether the submission failed, the inner
    // optional whether the window was full enough to give a frame. A spatial window is full after
    // one push, so a value is required here.
    auto pending = s.denoise_submit();
    ASSERT_TRUE(pending) << pending.error().chain();
    ASSERT_TRUE(pending->has_value());
    EXPECT_EQ(trace.names(), c.submit);
    // Every launch the client queued was recorded.
    EXPECT_EQ(s.client().stats().launches - before, c.push.size() + c.submit.size());
    // Waiting consumes the pending read, hence the move. It comes after the trace checks because
    // the launches are already recorded when the submit returns.
    auto frame = std::move(**pending).wait();
    ASSERT_TRUE(frame) << frame.error().chain();
  }
}

TEST_F(NlmStreamOutputs, ConsecutiveFramesAlternateBuffersAndStayApart) {
  LMX_STREAM_OR_SKIP(s, spatial_params(StreamKind::Luma), 21, 9, std::nullopt);
  EXPECT_NE(s.output(0).impl(), s.output(1).impl());

  // Two frames in flight in different buffers, collected after both ran.
  ASSERT_TRUE(push(s, flat_frame(s, {40}, Depth::Eight), Depth::Eight));
  auto first = s.denoise_submit();
  ASSERT_TRUE(first && first->has_value());
  // The toggle is the index of the buffer the next submission will write, so it goes from 0 to 1
  // here and back to 0 after the second frame.
  EXPECT_EQ(s.output_toggle(), 1u);
  ASSERT_TRUE(push(s, flat_frame(s, {200}, Depth::Eight), Depth::Eight));
  auto second = s.denoise_submit();
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(s.output_toggle(), 0u);

  // Both reads are collected only after the second submission. Had the two frames shared a buffer,
  // the first could come back as 0.784 instead of 0.157. Pointers are kept because wait() must
  // move from the original pending objects.
  const std::pair<streams::Pending*, float> expected[] = {{&**first, 40.0f / 255.0f},
                                                          {&**second, 200.0f / 255.0f}};
  for (const auto& [pending, value] : expected) {
    auto frame = std::move(*pending).wait();
    ASSERT_TRUE(frame) << frame.error().chain();
    const auto& floats = std::get<std::vector<float>>(frame->data);
    ASSERT_EQ(floats.size(), s.shape().pixels());
    for (float f : floats) ASSERT_NEAR(f, value, 1e-5f);
  }

  // A third submission reuses the first buffer.
  std::vector<uint32_t> indices;
  // No frame is pushed between these submissions: the last one stays in the window and can be
  // denoised again. The toggle is back at 0 here, which is why the expected indices start with 0.
  for (int i = 0; i < 3; ++i) {
    auto submitted = s.denoise_submit_gpu();
    ASSERT_TRUE(submitted && submitted->has_value());
    indices.push_back((*submitted)->index);
    EXPECT_EQ((*submitted)->output.impl(), s.output((*submitted)->index).impl());
  }
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 0}));
}

TEST_F(NlmStreamOutputs, ADroppedReadLeavesTheStreamUsable) {
  // A float stream takes frames of any depth.
  LMX_STREAM_OR_SKIP(s, spatial_params(StreamKind::Luma), 9, 7, std::nullopt);
  ASSERT_TRUE(push(s, flat_frame(s, {60}, Depth::Eight), Depth::Eight));
  {
    // The pending read goes out of scope without a wait, so its result is thrown away while the
    // stream carries on.
    auto dropped = s.denoise_submit();
    ASSERT_TRUE(dropped && dropped->has_value());
  }
  ASSERT_TRUE(push(s, flat_frame(s, {512}, Depth::Ten), Depth::Ten));
  auto pending = s.denoise_submit();
  ASSERT_TRUE(pending && pending->has_value());
  auto frame = std::move(**pending).wait();
  ASSERT_TRUE(frame) << frame.error().chain();
  // 512 of 1023 is about 0.5005 and the dropped frame was 60 of 255, about 0.235, so a leftover of
  // the dropped read would be noticed.
  for (float f : std::get<std::vector<float>>(frame->data)) ASSERT_NEAR(f, 512.0f / 1023.0f, 1e-5f);
}

TEST_F(NlmStreamOutputs, AReadOutlivesItsStream) {
  // Declared outside the block so that it survives the stream, which is destroyed inside it.
  std::optional<streams::Pending> pending;
  {
    LMX_STREAM_OR_SKIP(s, spatial_params(StreamKind::Chroma), 8, 6, Depth::Twelve);
    ASSERT_TRUE(push(s, flat_frame(s, {1000, 3000}, Depth::Twelve), Depth::Twelve));
    auto submitted = s.denoise_submit();
    ASSERT_TRUE(submitted && submitted->has_value());
    pending.emplace(std::move(**submitted));
    // s_built is the holder that LMX_STREAM_OR_SKIP declares next to s. Resetting it destroys the
    // stream before the read has been waited for, and s must not be used from here on.
    s_built->reset();
  }
  auto frame = std::move(*pending).wait();
  ASSERT_TRUE(frame) << frame.error().chain();
  const auto& bytes = std::get<ByteBuffer>(frame->data);
  // 48 pixels, two planes and two bytes for a 12-bit sample make 192 bytes.
  ASSERT_EQ(bytes.size(), 8u * 6u * 2u * 2u);
  // Samples are stored low byte first: 1000 is 0x03E8 and comes back as E8 03. The first sample
  // belongs to the first plane and the last to the second, so both planes are checked.
  EXPECT_EQ(bytes[0] | (bytes[1] << 8), 1000);
  EXPECT_EQ(bytes[bytes.size() - 2] | (bytes.back() << 8), 3000);
}

TEST_F(NlmStreamOutputs, FlatFramesComeBackInTheWireOrderOfTheirKind) {
  struct Case {
    const char* name;
    StreamKind kind;
    Depth depth;
    std::vector<uint32_t> values;
    std::vector<uint8_t> first_pixel_bytes;  // the first samples of the read-back
  };
  // The leading bytes tell the layouts apart. Planar chroma begins 20, 20, where interleaved
  // samples would begin 20, 230. Fused puts one sample of each plane side by side: 4095 is FF 0F,
  // 0 is 00 00 and 2048 is 00 08.
  const std::vector<Case> cases{
      {"luma 8-bit", StreamKind::Luma, Depth::Eight, {77}, {77, 77}},
      {"luma 10-bit", StreamKind::Luma, Depth::Ten, {700}, {700 & 0xff, 700 >> 8}},
      {"chroma 8-bit planar", StreamKind::Chroma, Depth::Eight, {20, 230}, {20, 20}},
      {"fused 12-bit interleaved",
       StreamKind::Fused,
       Depth::Twelve,
       {4095, 0, 2048},
       {0xff, 0x0f, 0, 0, 0x00, 0x08}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LMX_STREAM_OR_SKIP(s, spatial_params(c.kind), 7, 5, c.depth);
    ASSERT_TRUE(push(s, flat_frame(s, c.values, c.depth), c.depth));
    auto pending = s.denoise_submit();
    ASSERT_TRUE(pending && pending->has_value());
    auto frame = std::move(**pending).wait();
    ASSERT_TRUE(frame) << frame.error().chain();
    const auto& bytes = std::get<ByteBuffer>(frame->data);
    // Fused comes back with three samples a pixel, 35 * 3 * 2 = 210 bytes, without the fourth
    // value it has on the device. The size must be asserted first, since std::equal below reads
    // bytes without knowing where they end.
    ASSERT_EQ(bytes.size(), 35u * c.values.size() * depth_wire_bytes(c.depth));
    EXPECT_TRUE(std::equal(c.first_pixel_bytes.begin(), c.first_pixel_bytes.end(), bytes.begin()));
    if (c.kind == StreamKind::Chroma) {
      EXPECT_EQ(bytes.back(), 230);
    }
  }
}

TEST_F(NlmStreamFlush, SpatialStreamOwesNothingAndStartsOver) {
  LMX_STREAM_OR_SKIP(s, spatial_params(StreamKind::Luma), 16, 8, Depth::Eight);
  int delivered = 0;
  const auto sink = [&](FrameOutput) { ++delivered; };

  // Flushing an empty stream succeeds and must not call the sink.
  ASSERT_TRUE(s.flush(sink));  // nothing pushed yet
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(push(s, flat_frame(s, {10u + i}, Depth::Eight), Depth::Eight));
    auto pending = s.denoise_submit();
    ASSERT_TRUE(pending && pending->has_value());
  }
  EXPECT_EQ(s.frames_total(), 3u);
  // Three submissions take the toggle through 1, 0 and 1. The odd count matters: after an even one
  // the toggle would be 0 anyway, and the check after the flush would prove nothing.
  EXPECT_EQ(s.output_toggle(), 1u);
  // Each push already had its own output, so the flush has no frame to hand over, but it still
  // clears the counters and the toggle.
  ASSERT_TRUE(s.flush(sink));
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(s.frame_count(), 0u);
  EXPECT_EQ(s.window_fill(), 0u);
  EXPECT_EQ(s.frames_total(), 0u);
  EXPECT_EQ(s.output_toggle(), 0u);

  // The next sequence starts in slot 0 with the first output buffer.
  ASSERT_TRUE(push(s, flat_frame(s, {99}, Depth::Eight), Depth::Eight));
  auto again = s.denoise_submit_gpu();
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ((*again)->index, 0u);
}

// A temporal stream (the separable road serves temporal windows) on flat
// frames far apart in value: neighbours weigh nothing, so every output is its
// own frame's value and shows which frame came out where.
TEST_F(NlmStreamFlush, TemporalStreamOwesTheRadiusAndDeliversInOrder) {
  struct Case {
    uint32_t pushed;
    uint32_t from_pushes;
  };
  // An output needs two later frames at radius 2. One or two pushes therefore give nothing and the
  // flush delivers them all, while ten pushes give eight frames and leave two to the flush.
  const Case cases[] = {{1, 0}, {2, 0}, {10, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pushed << " frames pushed");
    model::NlmParams params = spatial_params(StreamKind::Luma);
    params.temporal_radius = 2;
    params.patch_radius = 9;
    params.search_radius = 1;
    params.strength = 1.0f;
    LMX_STREAM_OR_SKIP(s, params, 8, 6, std::nullopt);
    // Neighbouring frames differ by 20 levels. The values must fit in 8 bits, so a case can push
    // at most 13 frames: the last would be 250, the next 270.
    const auto value = [](uint32_t frame) { return 10u + 20u * frame; };
    std::vector<float> seen;
    // A failed ASSERT in here leaves only the lambda, not the test. The frame is then missing from
    // seen, and the size checks below catch it.
    const auto record = [&](const FrameOutput& out) {
      const auto& floats = std::get<std::vector<float>>(out.data);
      ASSERT_EQ(floats.size(), 48u);
      for (float f : floats) ASSERT_NEAR(f, floats.front(), 1e-5f);
      seen.push_back(floats.front() * 255.0f);
    };
    for (uint32_t i = 0; i < c.pushed; ++i) {
      ASSERT_TRUE(push(s, flat_frame(s, {value(i)}, Depth::Eight), Depth::Eight));
      auto pending = s.denoise_submit();
      ASSERT_TRUE(pending) << pending.error().chain();
      // An empty optional is the normal answer while the window still waits for later frames, not
      // an error.
      if (!pending->has_value()) continue;
      auto frame = std::move(**pending).wait();
      ASSERT_TRUE(frame) << frame.error().chain();
      record(*frame);
    }
    EXPECT_EQ(seen.size(), c.from_pushes);
    ASSERT_TRUE(s.flush([&](FrameOutput out) { record(out); }));
    // Asserted because the loop below indexes seen by pushed frame. Comparing by position also
    // proves the order, including the step from pushed to flushed frames.
    ASSERT_EQ(seen.size(), c.pushed);
    for (uint32_t i = 0; i < c.pushed; ++i) EXPECT_NEAR(seen[i], value(i), 1e-3f) << i;
    EXPECT_EQ(s.frame_count(), 0u);
    EXPECT_EQ(s.window_fill(), 0u);
    EXPECT_EQ(s.frames_total(), 0u);
    EXPECT_EQ(s.output_toggle(), 0u);
  }
}

TEST_F(NlmStreamRingView, RingViewNeedsMotionCompensation) {
  LMX_STREAM_OR_SKIP(s, spatial_params(StreamKind::Luma), 16, 8, Depth::Eight);
  // Before the first push there is no frame to view, so the call succeeds with an empty optional.
  // Only once a frame exists does the lack of motion compensation become an error, so both states
  // are checked in this order.
  auto early = s.ring_view_at(0);
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(push(s, flat_frame(s, {50}, Depth::Eight), Depth::Eight));
  auto view = s.ring_view_at(0);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message(), "submit_machinery requires motion compensation to be active");
}

TEST_F(NlmStreamFacade, DenoiserBuildsTheRealStreamOnTheCpuAdapter) {
  if (!open_cpu_client()) LMX_MISSING("no Vulkan CPU adapter");
  const Accelerator vulkan[] = {Accelerator::Vulkan};
  DenoiserOptions options;
  options.stream_kind = StreamKind::Luma;
  options.output_depth = Depth::Eight;
  auto denoiser = Denoiser::create(vulkan, Device::cpu(), 24, 16, options);
  ASSERT_TRUE(denoiser) << denoiser.error().debug();

  const auto plane = flat_plane(24 * 16, 128, Depth::Eight);
  const PlaneView planes[] = {plane};
  // A frame is expected right after each push, so a denoiser with these options must not hold
  // frames back.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(denoiser->push_frame_wire(planes, Depth::Eight));
    auto frame = denoiser->recv_frame();
    ASSERT_TRUE(frame) << frame.error().debug();
    ASSERT_TRUE(frame->has_value());
    EXPECT_EQ(std::get<ByteBuffer>((*frame)->data), ByteBuffer(24 * 16, 128));
  }

  // The high-quality variant measures its own strength.
  options.algorithm = NlmeansHqOptions{};
  // Strength is measured from the frame here, and a flat frame has no noise to measure. The output
  // must still be exactly 128 in every byte.
  auto measured = Denoiser::create(vulkan, Device::cpu(), 24, 16, options);
  ASSERT_TRUE(measured) << measured.error().debug();
  ASSERT_TRUE(measured->push_frame_wire(planes, Depth::Eight));
  auto frame = measured->recv_frame();
  ASSERT_TRUE(frame) << frame.error().debug();
  ASSERT_TRUE(frame->has_value());
  EXPECT_EQ(std::get<ByteBuffer>((*frame)->data), ByteBuffer(24 * 16, 128));
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
