// The Denoiser facade over a scripted back end: creation order and refusals,
// the queue admission rule, poisoning, collection and flush.
#include "lumivex/core/facade/denoiser.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "scripted_backend.hpp"
#include "support/nl4d_defaults.hpp"

namespace lumivex::core {
namespace {

using test::facade::ScriptedFactory;
using test::facade::StreamScript;

// Edge length of the test frames, above the 3x3 minimum that creation enforces, so one luma plane
// holds 8 * 8 = 64 bytes.
constexpr uint32_t kSize = 8;

// With r = 0 the mode is still temporal, only with no neighbours. The queue tests use that to get
// one output per push without delay.
DenoiserOptions nlm_options(uint32_t r) {
  DenoiserOptions o;
  o.mode = DenoisingMode::temporal(r);
  o.algorithm = NlmeansOptions{};
  o.output_depth = Depth::Eight;
  return o;
}

// Here r = 0 gives options that creation refuses, so tests that need a working stream pass at
// least 1.
DenoiserOptions nl4d_options(uint32_t r) {
  DenoiserOptions o;
  o.mode = DenoisingMode::temporal(r);
  o.algorithm = test::base_nl4d_options();
  o.output_depth = Depth::Eight;
  return o;
}

// GoogleTest builds a new fixture object for each test, so the script's counters of probes and
// builds start afresh in each one. Streams made within one test share the factory.
class DenoiserTest : public ::testing::Test {
 protected:
  // Runs the real creation path with only the back end replaced. The new stream's script is then
  // scripted.streams.back(), until the next call to make adds another.
  Denoiser make(const DenoiserOptions& o) {
    auto d = Denoiser::create(get_default_accelerators(), Device::default_device(), kSize, kSize, o,
                              scripted.factory());
    EXPECT_TRUE(d.has_value()) << d.error().debug();
    return std::move(*d);
  }
  // Frame `id` as a luma plane filled with id.
  DenoiserResult<void> push(Denoiser& d, uint8_t id) {
    // Filling the whole plane with the id lets id_of recognise an output from its first byte
    // alone.
    const ByteBuffer plane(kSize * kSize, id);
    const std::array<PlaneView, 1> planes{plane};
    return d.push_frame_wire(planes, Depth::Eight);
  }
  // Same frame as push, but through the priming entry, which feeds the window without submitting
  // work or checking the queue.
  DenoiserResult<void> prime(Denoiser& d, uint8_t id) {
    const ByteBuffer plane(kSize * kSize, id);
    const std::array<PlaneView, 1> planes{plane};
    return d.push_frame_wire_priming(planes, Depth::Eight);
  }
  // Which frame an output is (the scripted back end returns the frame).
  static int id_of(const FrameOutput& out) { return std::get<ByteBuffer>(out.data).at(0); }
  // Expects the flush to succeed and keeps the order in which the sink was called. Tests of a
  // failing flush call d.flush themselves.
  std::vector<int> flushed(Denoiser& d) {
    std::vector<int> ids;
    auto ok = d.flush([&](FrameOutput out) { ids.push_back(id_of(out)); });
    EXPECT_TRUE(ok.has_value()) << ok.error().debug();
    return ids;
  }
  // Needs an output in the queue. An empty queue is a success holding an empty optional, so the
  // result and the optional inside it are checked separately before both are unwrapped.
  int collect(Denoiser& d) {
    auto out = d.recv_frame();
    EXPECT_TRUE(out.has_value()) << out.error().debug();
    EXPECT_TRUE(out->has_value());
    return id_of(**out);
  }

  ScriptedFactory scripted;
};

TEST_F(DenoiserTest, CreationRefusals) {
  struct Case {
    uint32_t w, h;
    DenoiserOptions options;
    DenoiserError::Kind kind;
    std::string message;
  };
  // Radius 9 is one past the maximum of 8. It is paired below with a 2x2 frame, which is also too
  // small, and the expected message names the radius: the options are checked before the
  // dimensions.
  DenoiserOptions invalid = nlm_options(9);
  DenoiserOptions bad_scale = nl4d_options(1);
  // Just outside the accepted range, whose upper end is 10.0.
  std::get<Nl4dOptions>(bad_scale.algorithm).lambda_ht_scale = 10.5f;
  const Case cases[] = {
      {2, 100, nlm_options(1), DenoiserError::Kind::Other,
       "frame dimensions 2x100 are below the supported minimum of 3x3, because the noise "
       "estimate needs at least one interior pixel"},
      {100, 2, nlm_options(1), DenoiserError::Kind::Other,
       "frame dimensions 100x2 are below the supported minimum of 3x3, because the noise "
       "estimate needs at least one interior pixel"},
      {2, 2, invalid, DenoiserError::Kind::Other,
       "temporal_radius=9 exceeds the supported maximum of 8, because the ring buffer grows in "
       "step with the window size"},
      {kSize, kSize, nl4d_options(0), DenoiserError::Kind::Other,
       "nl4d needs a temporal window, set DenoiserOptions::mode to DenoisingMode::Temporal"},
      {kSize, kSize, bad_scale, DenoiserError::Kind::Other,
       "lambda_ht_scale must be finite and in [0.1, 10.0], got 10.5"},
  };
  for (const auto& c : cases) {
    auto d = Denoiser::create(get_default_accelerators(), Device::default_device(), c.w, c.h,
                              c.options, scripted.factory());
    ASSERT_FALSE(d.has_value()) << c.message;
    EXPECT_EQ(d.error().kind(), c.kind);
    EXPECT_EQ(d.error().message(), c.message);
  }
  EXPECT_EQ(scripted.builds, 0) << "refused before any back end is built";

  // Spatial mode must be refused with the same text as a temporal mode of radius 0, since neither
  // gives nl4d a window.
  auto spatial_nl4d = nl4d_options(0);
  spatial_nl4d.mode = DenoisingMode::spacial();
  EXPECT_EQ(Denoiser::create(get_default_accelerators(), Device::default_device(), kSize, kSize,
                             spatial_nl4d, scripted.factory())
                .error()
                .message(),
            "nl4d needs a temporal window, set DenoiserOptions::mode to DenoisingMode::Temporal");

  // The smallest accepted frame: 3x3 has exactly one interior pixel for the noise estimate.
  EXPECT_TRUE(Denoiser::create(get_default_accelerators(), Device::default_device(), 3, 3,
                               nlm_options(1), scripted.factory())
                  .has_value());
}

TEST_F(DenoiserTest, ProbingComesFirst) {
  // With no accelerator chosen, the 2x2 size and radius 9 are both invalid too, yet the error is
  // about the accelerator. That fixes the order: probe first, then validate.
  scripted.chooses = std::nullopt;
  auto d = Denoiser::create(get_default_accelerators(), Device::default_device(), 2, 2,
                            nlm_options(9), scripted.factory());
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind(), DenoiserError::Kind::NoAcceleratorAvailable);
  EXPECT_EQ(d.error().message(), "no accelerator from the priority list is available");
  EXPECT_EQ(scripted.probes, 1);

  // The script would now offer Vulkan, so the refusal below comes from the empty priority list
  // alone.
  scripted.chooses = Accelerator::Vulkan;
  auto empty = Denoiser::create(std::vector<Accelerator>{}, Device::default_device(), kSize, kSize,
                                nlm_options(1), scripted.factory());
  EXPECT_EQ(empty.error().kind(), DenoiserError::Kind::NoAcceleratorAvailable);
}

TEST_F(DenoiserTest, BuildRefusalIsCarriedTransparently) {
  // A two-level error shows that wrapping loses nothing: message() gives the outer text, cause()
  // the inner one, and debug() joins both behind the kind's name.
  scripted.refuse = Error("device gone", Error("driver said no"));
  auto d = Denoiser::create(get_default_accelerators(), Device::default_device(), kSize, kSize,
                            nlm_options(1), scripted.factory());
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind(), DenoiserError::Kind::Other);
  EXPECT_EQ(d.error().message(), "device gone");
  ASSERT_NE(d.error().cause(), nullptr);
  EXPECT_EQ(d.error().cause()->message(), "driver said no");
  EXPECT_EQ(d.error().debug(), "Other(device gone: driver said no)");
  EXPECT_EQ(d.error().to_error().chain(), "device gone: driver said no");
}

TEST(DenoiserErrorTest, TextsAndDebugForms) {
  EXPECT_EQ(DenoiserError::queue_full().message(),
            "denoiser queue is full, collect the pending frame before pushing more");
  EXPECT_EQ(DenoiserError::poisoned().message(),
            "denoiser failed earlier, reset the stream before using it again");
  EXPECT_EQ(DenoiserError::queue_full().debug(), "QueueFull");
  EXPECT_EQ(DenoiserError::poisoned().debug(), "Poisoned");
  EXPECT_EQ(DenoiserError::no_accelerator_available().debug(), "NoAcceleratorAvailable");
  // A kind that stands for a state of the stream has no underlying error to point to.
  EXPECT_EQ(DenoiserError::poisoned().cause(), nullptr);
  EXPECT_EQ(DenoiserError::poisoned().to_error().message(), DenoiserError::poisoned().message());
}

TEST_F(DenoiserTest, QueueAdmission) {
  // NL-means, r = 1: push 1 queues nothing, 2 and 3 queue frames 0 and 1,
  // push 4 is refused and leaves the count at 3.
  Denoiser d = make(nlm_options(1));
  // The window of frame 10 still lacks its following frame, so there is no output yet.
  ASSERT_TRUE(push(d, 10).has_value());
  EXPECT_EQ(d.queued(), 0u);
  ASSERT_TRUE(push(d, 11).has_value());
  ASSERT_TRUE(push(d, 12).has_value());
  EXPECT_EQ(d.queued(), 2u);
  // Two outputs are waiting and this push would add a third, so it is refused before it changes
  // the stream.
  auto refused = push(d, 13);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DenoiserError::Kind::QueueFull);
  EXPECT_EQ(d.pushed(), 3u);
  // A full queue is a refusal and not a failure: the stream stays usable without a reset.
  EXPECT_FALSE(d.poisoned());
  // The caller collects and pushes the same frame again.
  EXPECT_EQ(collect(d), 10);
  ASSERT_TRUE(push(d, 13).has_value());
  EXPECT_EQ(collect(d), 11);
  EXPECT_EQ(collect(d), 12);
  // A priming push has no admission check.
  ASSERT_TRUE(push(d, 14).has_value());
  ASSERT_TRUE(push(d, 15).has_value());
  // Pushing 14 and 15 queued frames 13 and 14, so the queue is full again and an ordinary push
  // would be refused here.
  EXPECT_TRUE(prime(d, 16).has_value());

  // r = 0: every push queues; the third without collecting is refused.
  Denoiser s = make(nlm_options(0));
  ASSERT_TRUE(push(s, 1).has_value());
  ASSERT_TRUE(push(s, 2).has_value());
  EXPECT_EQ(push(s, 3).error().kind(), DenoiserError::Kind::QueueFull);
}

// A push completes at most one output here, so collecting after each one keeps the queue below its
// limit of two, whatever the radius.
TEST_F(DenoiserTest, CollectingAfterEachPushIsNeverRefused) {
  for (uint32_t r : {0u, 1u, 3u}) {
    Denoiser d = make(nlm_options(r));
    std::vector<int> got;
    for (uint8_t i = 0; i < 12; ++i) {
      ASSERT_TRUE(push(d, i).has_value()) << "r=" << r << " push " << int(i);
      auto out = d.recv_frame();
      ASSERT_TRUE(out.has_value());
      if (out->has_value()) got.push_back(id_of(**out));
    }
    // The last r frames still wait for their following neighbours: with r = 3, nine of the twelve
    // have come out.
    EXPECT_EQ(got.size(), 12u - r);
    EXPECT_EQ(got.front(), 0);
  }
}

TEST_F(DenoiserTest, FailedSubmissionPoisonsUntilReset) {
  Denoiser d = make(nlm_options(1));
  ASSERT_TRUE(push(d, 0).has_value());
  // Submissions are counted from 1. Push 0 made the first, although it queued no output, so the
  // next push hits the failure.
  scripted.streams.back()->failing_submits = {2};
  auto failed = push(d, 1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), DenoiserError::Kind::Other);
  EXPECT_EQ(failed.error().message(), "scripted submission failure");
  EXPECT_EQ(d.pushed(), 1u) << "a failed submission is not counted";
  EXPECT_TRUE(d.poisoned());

  // All four stream calls must report the poisoning themselves, before they reach the back end.
  // The submit count checked below proves it: 2 is the first submission plus the failed one.
  EXPECT_EQ(push(d, 2).error().kind(), DenoiserError::Kind::Poisoned);
  EXPECT_EQ(prime(d, 2).error().kind(), DenoiserError::Kind::Poisoned);
  EXPECT_EQ(d.recv_frame().error().kind(), DenoiserError::Kind::Poisoned);
  int sunk = 0;
  EXPECT_EQ(d.flush([&](FrameOutput) { ++sunk; }).error().kind(), DenoiserError::Kind::Poisoned);
  EXPECT_EQ(sunk, 0);
  EXPECT_EQ(scripted.streams.back()->submits, 2) << "a poisoned stream leaves its back end alone";

  // Reset clears the poisoning and the frame count, so the next push begins a new stream on the
  // same back end.
  d.reset_stream();
  EXPECT_FALSE(d.poisoned());
  EXPECT_EQ(d.pushed(), 0u);
  EXPECT_TRUE(push(d, 3).has_value());
}

// A broken invariant is not cured by a reset: every later call fails with it
// and the back end is left alone.
TEST_F(DenoiserTest, BrokenInvariantOutlivesReset) {
  Denoiser d = make(nlm_options(1));
  ASSERT_TRUE(push(d, 0).has_value());
  // The second submission succeeds but comes back without its read-back, which the facade treats
  // as a broken internal rule rather than as a device failure.
  scripted.streams.back()->lost_readbacks = {2};
  auto failed = push(d, 1);
  ASSERT_FALSE(failed.has_value());
  const std::string message = "internal error: a submitted frame carries its read-back";
  EXPECT_EQ(failed.error().message(), message);
  // The carried error is marked unrecoverable. That mark sets this case apart from an ordinary
  // submission failure, which a reset does cure.
  ASSERT_NE(failed.error().carried(), nullptr);
  EXPECT_TRUE(failed.error().carried()->is_unrecoverable());

  d.reset_stream();
  EXPECT_TRUE(d.poisoned());
  // The calls repeat the original message instead of the general Poisoned text, which would advise
  // a reset that cannot help here.
  EXPECT_EQ(push(d, 2).error().message(), message);
  EXPECT_EQ(prime(d, 2).error().message(), message);
  EXPECT_EQ(d.recv_frame().error().message(), message);
  EXPECT_EQ(d.flush([](FrameOutput) {}).error().message(), message);
  EXPECT_EQ(scripted.streams.back()->submits, 2) << "a broken stream drove its back end";
}

TEST_F(DenoiserTest, FailedUploadPoisonsAtOnceWithoutSubmitting) {
  // Both entries upload a frame, so both must poison on failure. Each pass makes its own stream,
  // and the script is taken from that one.
  for (bool priming : {false, true}) {
    Denoiser d = make(nlm_options(1));
    ASSERT_TRUE(push(d, 0).has_value());
    test::facade::StreamScript& script = *scripted.streams.back();
    script.failing_pushes = {2};
    // Taken after the first push, so that the comparison below covers only the failing call.
    const int submits_before = script.submits;
    auto failed = priming ? prime(d, 1) : push(d, 1);
    ASSERT_FALSE(failed.has_value()) << "priming=" << priming;
    EXPECT_EQ(failed.error().kind(), DenoiserError::Kind::Other);
    EXPECT_EQ(failed.error().message(), "scripted upload failure");
    EXPECT_TRUE(d.poisoned());
    EXPECT_EQ(d.pushed(), 1u) << "a failed upload is not counted";
    EXPECT_EQ(script.submits, submits_before) << "nothing is submitted after a failed upload";
    EXPECT_EQ(push(d, 2).error().kind(), DenoiserError::Kind::Poisoned);
    d.reset_stream();
    EXPECT_TRUE(push(d, 3).has_value());
  }
}

TEST_F(DenoiserTest, FailedCollectionPoisonsAndConsumesTheEntry) {
  // With r = 0 each push queues its own frame at once, which leaves two entries to collect.
  Denoiser d = make(nlm_options(0));
  ASSERT_TRUE(push(d, 0).has_value());
  ASSERT_TRUE(push(d, 1).has_value());
  scripted.streams.back()->fail_waits = true;
  auto failed = d.recv_frame();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "scripted read-back failure");
  EXPECT_TRUE(d.poisoned());
  // The failed entry has left the queue: two were waiting and one remains.
  EXPECT_EQ(d.queued(), 1u);
  EXPECT_EQ(d.recv_frame().error().kind(), DenoiserError::Kind::Poisoned);
  // The inner form neither looks at nor sets the poisoned state.
  scripted.streams.back()->fail_waits = false;
  auto inner = d.recv_frame_inner();
  ASSERT_TRUE(inner.has_value());
  // Getting frame 1 and not frame 0 confirms that the failed collection used up the first entry.
  EXPECT_EQ(id_of(**inner), 1);
}

TEST_F(DenoiserTest, EmptyQueueGivesNothing) {
  Denoiser d = make(nlm_options(2));
  auto out = d.recv_frame();
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->has_value());
  // With r = 2 a single push completes no window, so collecting again yields an empty success,
  // which neither counts as a failure nor poisons.
  ASSERT_TRUE(push(d, 0).has_value());
  EXPECT_FALSE(d.recv_frame()->has_value());
  EXPECT_EQ(d.pushed(), 1u);
  EXPECT_FALSE(d.poisoned());
}

TEST_F(DenoiserTest, FlushHandsTheRemainingOutputsInOrder) {
  // r = 2 after 5 pushes with 3 collected: frames 3 and 4.
  Denoiser d = make(nlm_options(2));
  std::vector<int> collected;
  for (uint8_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(push(d, i).has_value());
    // Pushes 0 and 1 queue nothing. Pushes 2, 3 and 4 complete the windows of frames 0, 1 and 2,
    // which are collected at once.
    if (d.queued() > 0) collected.push_back(collect(d));
  }
  EXPECT_EQ(collected, (std::vector{0, 1, 2}));
  EXPECT_EQ(flushed(d), (std::vector{3, 4}));
  // A successful flush ends the stream and returns the count to zero, so the same denoiser can
  // take a new clip without a reset.
  EXPECT_EQ(d.pushed(), 0u);

  // After one push: one output; with no push: nothing, and success.
  ASSERT_TRUE(push(d, 7).has_value());
  EXPECT_EQ(flushed(d), (std::vector{7}));
  EXPECT_EQ(flushed(d), (std::vector<int>{}));

  // Queued outputs are drained first, in submission order.
  for (uint8_t i = 0; i < 4; ++i) ASSERT_TRUE(push(d, i).has_value());
  // Four pushes with r = 2 complete frames 0 and 1. Frames 2 and 3 are still delayed, and the
  // flush must hand them over after the queued ones.
  EXPECT_EQ(d.queued(), 2u);
  EXPECT_EQ(flushed(d), (std::vector{0, 1, 2, 3}));
}

TEST_F(DenoiserTest, EveryPushedFrameComesOutOnce) {
  for (bool nl4d : {false, true}) {
    for (uint32_t r : {1u, 2u}) {
      // The lengths cover an empty clip, clips shorter than the delay, equal to it and longer than
      // it.
      for (uint8_t n : {0, 1, 2, 4, 9}) {
        Denoiser d = make(nl4d ? nl4d_options(r) : nlm_options(r));
        std::vector<int> got;
        for (uint8_t i = 0; i < n; ++i) {
          ASSERT_TRUE(push(d, i).has_value());
          auto out = d.recv_frame();
          ASSERT_TRUE(out.has_value());
          if (out->has_value()) got.push_back(id_of(**out));
        }
        // nl4d holds frames back twice as long as NL-means. With r = 2 and n = 9 it gives 5 frames
        // during the pushes and 4 at the flush; with n = 4 all of them come from the flush.
        const size_t delay = nl4d ? 2 * r : r;
        // The comparison comes first because the subtraction is unsigned and would wrap for clips
        // shorter than the delay.
        EXPECT_EQ(got.size(), n > delay ? n - delay : 0) << "nl4d=" << nl4d << " r=" << r;
        for (int id : flushed(d)) got.push_back(id);
        std::vector<int> expected(n);
        for (int i = 0; i < n; ++i) expected[i] = i;
        EXPECT_EQ(got, expected) << "nl4d=" << nl4d << " r=" << r << " n=" << int(n);
      }
    }
  }
}

TEST_F(DenoiserTest, FailedFlushPoisonsAndKeepsWhatWasHanded) {
  Denoiser d = make(nlm_options(2));
  for (uint8_t i = 0; i < 4; ++i) ASSERT_TRUE(push(d, i).has_value());
  // Lets one delayed frame through before failing. Frames 0 and 1 come from the queue, 2 is handed
  // over, and 3 is lost to the failure.
  scripted.streams.back()->fail_flush_after = 1;
  std::vector<int> got;
  auto failed = d.flush([&](FrameOutput out) { got.push_back(id_of(out)); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "scripted flush failure");
  EXPECT_EQ(got, (std::vector{0, 1, 2})) << "the queue drained, then one delayed frame";
  EXPECT_TRUE(d.poisoned());
}

TEST_F(DenoiserTest, ResetDropsQueuedFramesAndTheWindow) {
  Denoiser d = make(nlm_options(0));
  ASSERT_TRUE(push(d, 0).has_value());
  ASSERT_TRUE(push(d, 1).has_value());
  auto& script = *scripted.streams.back();
  d.reset_stream();
  EXPECT_EQ(d.queued(), 0u);
  // Both pending read-backs are given up without waiting for them, so a reset does not block on
  // results that nobody will collect.
  EXPECT_EQ(script.abandoned, 2);
  EXPECT_EQ(script.waited, 0);
  EXPECT_EQ(script.resets, 1);
  EXPECT_EQ(flushed(d), (std::vector<int>{}));
}

TEST_F(DenoiserTest, PrimingMarksOnlyAFreshNl4dStream) {
  Denoiser d = make(nl4d_options(1));
  auto& script = *scripted.streams.back();
  // A priming push as the very first frame marks the nl4d back end as primed, and the reset below
  // takes the mark away.
  ASSERT_TRUE(prime(d, 0).has_value());
  EXPECT_TRUE(script.primed);
  d.reset_stream();
  EXPECT_FALSE(script.primed);
  // After pushes the stream is not fresh any more.
  for (uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(push(d, i).has_value());
  // The frame is still accepted, but three pushes came before it, so the stream must not be
  // marked.
  ASSERT_TRUE(prime(d, 3).has_value());
  EXPECT_FALSE(script.primed);

  Denoiser nlm = make(nlm_options(1));
  ASSERT_TRUE(prime(nlm, 0).has_value());
  // This is the NL-means stream's script, as make has just added it; the reference above still
  // names the nl4d one.
  EXPECT_FALSE(scripted.streams.back()->primed);
  EXPECT_EQ(scripted.streams.back()->submits, 0) << "priming submits nothing";
  // Primed frames count as pushed although they submit nothing.
  EXPECT_EQ(nlm.pushed(), 1u);
}

TEST_F(DenoiserTest, WindowSpans) {
  // nl4d reaches 2r frames to each side, so r = 2 gives 4 and 4, while NL-means reaches r. The
  // edge padding differs between the two as well.
  EXPECT_EQ(make(nl4d_options(2)).window_span(), (WindowSpan{4, 4, EdgePadding::Shifted}));
  EXPECT_EQ(make(nlm_options(3)).window_span(), (WindowSpan{3, 3, EdgePadding::Repeat}));
  DenoiserOptions spatial = nlm_options(0);
  spatial.mode = DenoisingMode::spacial();
  EXPECT_EQ(make(spatial).window_span(), (WindowSpan{0, 0, EdgePadding::Repeat}));
}

TEST_F(DenoiserTest, StreamKeepsWhatCreationChose) {
  Denoiser d = make(nlm_options(2));
  EXPECT_EQ(d.accelerator(), Accelerator::Vulkan);
  EXPECT_EQ(d.temporal_radius(), 2u);
  EXPECT_EQ(d.output_depth(), Depth::Eight);
  // The script records what the factory was asked to build, which shows that size and depth reach
  // the back end unchanged.
  EXPECT_EQ(scripted.streams.back()->width, kSize);
  EXPECT_EQ(scripted.streams.back()->output_depth, Depth::Eight);
}

// Frames by number: the back end's render serves them, and frames it hands
// over on its way come back without another render, until their own request
// or a failure; a failed render poisons the stream, whose reset starts it
// afresh; a render after pushes starts afresh too.
TEST_F(DenoiserTest, RenderKeepsFramesHandedOverUntilTheirRequest) {
  Denoiser d = make(nl4d_options(1));
  StreamScript& script = *scripted.streams.back();
  // Each render now also finishes the two frames after the requested one and hands them over.
  script.finishes_ahead = 2;
  std::vector<ByteBuffer> clip;
  for (uint8_t id = 0; id < 10; ++id) clip.emplace_back(kSize * kSize, id);
  const FrameSupply supply = [&](uint64_t m) -> Result<SourcePlanes> {
    return SourcePlanes{.planes = {clip.at(m)}, .count = 1};
  };
  // Returns -1 on failure, which matches no frame id, so the caller's comparison fails as well.
  const auto render = [&](uint64_t n) {
    auto out = d.render(n, 9, Depth::Eight, supply);
    EXPECT_TRUE(out.has_value()) << out.error().debug();
    return out.has_value() ? id_of(*out) : -1;
  };
  EXPECT_EQ(render(3), 3);  // hands 4 and 5 over
  EXPECT_EQ(render(5), 5);
  EXPECT_EQ(render(4), 4);
  EXPECT_EQ(render(0), 0);  // hands 1 and 2 over
  // Four requests took two renders: 5 and 4 were served from the kept frames, in either order.
  EXPECT_EQ(script.rendered, (std::vector<int>{3, 0}));
  EXPECT_EQ(script.rendered_last, 9u);

  // Makes the next render fail. Frame 8 is not among the kept frames, 1 and 2, so asking for it
  // does reach the back end.
  script.failing_renders.insert(script.renders + 1);
  auto failed = d.render(8, 9, Depth::Eight, supply);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_error().chain(),
            "scripted render failure: its scripted cause, which says why");
  EXPECT_TRUE(d.poisoned());
  // Frame 1 was being kept, yet the poisoned state is checked first, so it is not served.
  EXPECT_EQ(d.render(1, 9, Depth::Eight, supply).error().kind(), DenoiserError::Kind::Poisoned);
  d.reset_stream();
  // 1 was handed over before the failure: rendered again.
  EXPECT_EQ(render(1), 1);
  EXPECT_EQ(script.rendered.back(), 1);

  ASSERT_TRUE(push(d, 1).has_value());
  // Remembered after the push, so that the check below sees only the reset made by the render
  // itself.
  const int resets = script.resets;
  EXPECT_EQ(render(9), 9);
  EXPECT_EQ(script.resets, resets + 1) << "a render after pushes did not start afresh";
}

// However many frames are handed over, at most 4r + 4 are kept (two windows'
// frames and two), the ones nearest the frame asked for.
TEST_F(DenoiserTest, FramesHandedOverAheadAreBounded) {
  Denoiser d = make(nl4d_options(5));
  // 4 * 5 + 4 = 24 for r = 5.
  EXPECT_EQ(d.kept_ahead_limit(), 24u);
  StreamScript& script = *scripted.streams.back();
  script.finishes_ahead = 16;
  std::vector<ByteBuffer> clip;
  // 200 ids still fit in a byte, so no two frames look alike.
  for (int id = 0; id < 200; ++id) clip.emplace_back(kSize * kSize, static_cast<uint8_t>(id));
  const FrameSupply supply = [&](uint64_t m) -> Result<SourcePlanes> {
    return SourcePlanes{.planes = {clip.at(m)}, .count = 1};
  };
  for (const uint64_t n : {0u, 100u, 40u}) {
    ASSERT_TRUE(d.render(n, 199, Depth::Eight, supply).has_value());
    EXPECT_LE(d.kept_ahead(), d.kept_ahead_limit());
  }
  // Each render hands ten frames over: 1 .. 10, 101 .. 110, 41 .. 50. The
  // last ten made thirty, and 105 .. 110, the farthest from 40, went.
  const int renders = script.renders;
  // One frame from each batch, at distances 1, 31 and 64 from frame 40. All lie within the nearest
  // 24, so none needs a render.
  for (const uint64_t kept : {41u, 9u, 104u}) {
    ASSERT_TRUE(d.render(kept, 199, Depth::Eight, supply).has_value());
  }
  EXPECT_EQ(script.renders, renders);
  // The order matters: 110 goes first because a render of 105 would hand 106 to 115 over, and 110
  // would then be served without a render of its own.
  for (const uint64_t gone : {110u, 105u}) {
    ASSERT_TRUE(d.render(gone, 199, Depth::Eight, supply).has_value());
  }
  EXPECT_EQ(script.renders, renders + 2);
}

}  // namespace
}  // namespace lumivex::core
