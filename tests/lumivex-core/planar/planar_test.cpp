// The planar denoiser over scripted streams: intents, pass-through queues,
// collection, flush and window spans.
#include "lumivex/core/planar/planar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "lumivex-core/facade/log_capture.hpp"
#include "lumivex-core/facade/scripted_backend.hpp"
#include "lumivex/core/setup/logging.hpp"
#include "support/nl4d_defaults.hpp"

namespace lumivex::core {
namespace {

using test::facade::make_frame;
using test::facade::ScriptedFactory;

const FrameLayout kLayout{8, 6, Subsampling::Yuv420, Depth::Eight};

PlaneOptions options(ChannelIntent intent, uint32_t r, bool nl4d = false) {
  PlaneOptions o;
  o.intent = intent;
  o.mode = DenoisingMode::temporal(r);
  if (nl4d) {
    o.algorithm = test::base_nl4d_options();
  }
  return o;
}

class PlanarTest : public ::testing::Test {
 protected:
  PlanarDenoiser make(const PlaneOptions& o, const FrameLayout& layout = kLayout) {
    auto p = PlanarDenoiser::create(o, layout, scripted.factory());
    EXPECT_TRUE(p.has_value()) << p.error().message();
    return std::move(*p);
  }
  std::optional<Planes> next(PlanarDenoiser& p) {
    auto out = p.recv();
    EXPECT_TRUE(out.has_value()) << out.error().debug();
    return out.has_value() ? std::move(*out) : std::nullopt;
  }
  // Pushes frames 0 .. n-1, collecting after each push.
  std::vector<Planes> run(PlanarDenoiser& p, int n, const FrameLayout& layout = kLayout) {
    std::vector<Planes> got;
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(p.push(make_frame(layout, static_cast<uint16_t>(10 * i))).has_value());
      if (auto out = next(p)) got.push_back(std::move(*out));
    }
    return got;
  }
  std::vector<Planes> flushed(PlanarDenoiser& p) {
    std::vector<Planes> got;
    auto ok = p.flush([&](Planes planes) { got.push_back(std::move(planes)); });
    EXPECT_TRUE(ok.has_value()) << ok.error().debug();
    return got;
  }
  static std::vector<Planes> frames(int from, int to, const FrameLayout& layout = kLayout) {
    std::vector<Planes> out;
    for (int i = from; i < to; ++i)
      out.push_back(make_frame(layout, static_cast<uint16_t>(10 * i)));
    return out;
  }

  ScriptedFactory scripted;
};

TEST_F(PlanarTest, CreationRefusals) {
  struct Case {
    PlaneOptions o;
    FrameLayout layout;
    std::string message;
  };
  const Case cases[] = {
      {options(ChannelIntent::YuvFused, 1), FrameLayout{16, 16, Subsampling::Yuv422, Depth::Eight},
       "--channel-mode yuv requires a YUV444 source, got Yuv422. Convert the input first, for "
       "example with `ffmpeg -pix_fmt yuv444p`"},
      {options(ChannelIntent::Luma, 1), FrameLayout{0, 480, Subsampling::Yuv420, Depth::Eight},
       "frame dimensions 0x480 are too small for subsampling Yuv420"},
      // The chroma stream's own refusal names its planes; the clip's size
      // comes first.
      {options(ChannelIntent::LumaChroma, 1), FrameLayout{6, 3, Subsampling::Yuv420, Depth::Eight},
       "the chroma planes of this 6x3 4:2:0 clip are 3x2: frame dimensions 3x2 are below the "
       "supported minimum of 3x3, because the noise estimate needs at least one interior pixel"},
      {options(ChannelIntent::Chroma, 1), FrameLayout{4, 16, Subsampling::Yuv422, Depth::Eight},
       "the chroma planes of this 4x16 4:2:2 clip are 2x16: frame dimensions 2x16 are below the "
       "supported minimum of 3x3, because the noise estimate needs at least one interior pixel"},
      // A 4:4:4 clip's planes are the clip's size: nothing is added.
      {options(ChannelIntent::Chroma, 1), FrameLayout{2, 16, Subsampling::Yuv444, Depth::Eight},
       "frame dimensions 2x16 are below the supported minimum of 3x3, because the noise estimate "
       "needs at least one interior pixel"},
      // NL4D's own smallest frame comes before the general one.
      {options(ChannelIntent::LumaChroma, 1, true),
       FrameLayout{2, 2, Subsampling::Yuv420, Depth::Eight},
       "frame dimensions 2x2 must be at least 8x8 for the collaborative filter's patch grid"},
      {options(ChannelIntent::LumaChroma, 1, true),
       FrameLayout{16, 8, Subsampling::Yuv420, Depth::Eight},
       "the chroma planes of this 16x8 4:2:0 clip are 8x4: frame dimensions 8x4 must be at least "
       "8x8 for the collaborative filter's patch grid"},
  };
  for (const auto& c : cases) {
    auto p = PlanarDenoiser::create(c.o, c.layout, scripted.factory());
    ASSERT_FALSE(p.has_value()) << c.message;
    EXPECT_EQ(p.error().message(), c.message);
  }
  // Every stream is checked before any device is probed: a luma stream built
  // before its chroma stream's refusal would leave its compiles running.
  EXPECT_EQ(scripted.probes, 0);
  EXPECT_EQ(scripted.builds, 0);
  scripted.chooses = std::nullopt;
  EXPECT_EQ(PlanarDenoiser::create(options(ChannelIntent::Luma, 1), kLayout, scripted.factory())
                .error()
                .message(),
            "no accelerator from the priority list is available");
}

TEST_F(PlanarTest, StreamsPerIntent) {
  struct Case {
    ChannelIntent intent;
    bool luma, chroma, fused;
  };
  const FrameLayout yuv444{8, 6, Subsampling::Yuv444, Depth::Ten};
  for (const Case& c : {Case{ChannelIntent::Luma, true, false, false},
                        Case{ChannelIntent::Chroma, false, true, false},
                        Case{ChannelIntent::LumaChroma, true, true, false},
                        Case{ChannelIntent::YuvFused, false, false, true}}) {
    ScriptedFactory f;
    auto p = PlanarDenoiser::create(options(c.intent, 1), yuv444, f.factory());
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->luma() != nullptr, c.luma);
    EXPECT_EQ(p->chroma() != nullptr, c.chroma);
    EXPECT_EQ(p->fused() != nullptr, c.fused);
    // Each stream probes on its own; every stream returns wire bytes.
    EXPECT_EQ(f.probes, static_cast<int>(f.streams.size()));
    for (const auto& s : f.streams) EXPECT_EQ(s->output_depth, Depth::Ten);
  }
  ScriptedFactory f;
  auto p = PlanarDenoiser::create(options(ChannelIntent::Chroma, 1), kLayout, f.factory());
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(f.streams[0]->width, 4u);
  EXPECT_EQ(f.streams[0]->height, 3u);
  EXPECT_EQ(f.streams[0]->kind, StreamKind::Chroma);
}

// The luma and chroma streams are built at once: the luma stream's build
// waits, with a bound, for the chroma stream's to begin, which it would wait
// for in vain if they were built one after the other. The chroma stream's
// thread tells the creating thread's host log.
TEST_F(PlanarTest, LumaAndChromaStreamsAreBuiltAtOnce) {
  struct Log final : logging::HostLog {
    void write(spdlog::level::level_enum, std::string_view) noexcept override {}
  } log;
  const logging::HostLogScope scope(log);
  std::mutex mutex;
  std::condition_variable began;
  bool chroma_began = false;
  bool luma_saw_it = false;
  logging::HostLog* chroma_log = nullptr;
  const BackendFactory inner = scripted.factory();
  const BackendFactory waiting{
      inner.choose_accelerator,
      [&](const streams::BackendRequest& request, const streams::BackendParams& params) {
        std::unique_lock lock(mutex);
        if (request.width == kLayout.width) {
          luma_saw_it = began.wait_for(lock, std::chrono::minutes(1), [&] { return chroma_began; });
        } else {
          chroma_began = true;
          chroma_log = logging::thread_host_log();
          began.notify_all();
        }
        lock.unlock();
        return inner.build(request, params);
      }};
  auto p = PlanarDenoiser::create(options(ChannelIntent::LumaChroma, 1), kLayout, waiting);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_TRUE(luma_saw_it) << "the chroma stream was not being built beside the luma stream";
  EXPECT_EQ(chroma_log, &log);
  EXPECT_NE(p->luma(), nullptr);
  EXPECT_NE(p->chroma(), nullptr);
}

// Built at once, a refusal is still the luma stream's where both are
// refused, and each stream's own where one is.
TEST_F(PlanarTest, StreamsBuiltAtOnceAreRefusedInTheirOrder) {
  const struct {
    bool luma, chroma;
    const char* message;
  } cases[] = {
      {true, false, "no luma"},
      {false, true, "the chroma planes of this 8x6 4:2:0 clip are 4x3: no chroma"},
      {true, true, "no luma"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedFactory f;
    const BackendFactory inner = f.factory();
    const BackendFactory refusing{
        inner.choose_accelerator,
        [&](const streams::BackendRequest& request,
            const streams::BackendParams& params) -> Result<std::unique_ptr<Backend>> {
          const bool luma = request.width == kLayout.width;
          if (luma ? c.luma : c.chroma) return fail(luma ? "no luma" : "no chroma");
          return inner.build(request, params);
        }};
    auto p = PlanarDenoiser::create(options(ChannelIntent::LumaChroma, 1), kLayout, refusing);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().message(), c.message);
  }
}

TEST_F(PlanarTest, LumaIntentCarriesChromaThroughTheQueue) {
  PlanarDenoiser p = make(options(ChannelIntent::Luma, 2));
  const auto in = frames(0, 3);
  ASSERT_TRUE(p.push(in[0]).has_value());
  EXPECT_FALSE(next(p).has_value());
  EXPECT_EQ(p.chroma_passthrough_len(), 1u);
  ASSERT_TRUE(p.push(in[1]).has_value());
  EXPECT_FALSE(next(p).has_value());
  EXPECT_EQ(p.chroma_passthrough_len(), 2u);
  ASSERT_TRUE(p.push(in[2]).has_value());
  auto out = next(p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, in[0]);
  EXPECT_EQ(p.chroma_passthrough_len(), 2u);
  EXPECT_EQ(p.luma_passthrough_len(), 0u);

  // The flush hands the rest, each with its own chroma from the queue.
  const auto rest = flushed(p);
  EXPECT_EQ(rest, (std::vector{in[1], in[2]}));
  EXPECT_EQ(p.chroma_passthrough_len(), 0u);
}

TEST_F(PlanarTest, EveryIntentReturnsItsFramesInOrder) {
  const FrameLayout yuv444{8, 8, Subsampling::Yuv444, Depth::Twelve};  // NL4D: 8x8 at least
  for (ChannelIntent intent : {ChannelIntent::Luma, ChannelIntent::Chroma,
                               ChannelIntent::LumaChroma, ChannelIntent::YuvFused}) {
    for (bool nl4d : {false, true}) {
      ScriptedFactory f;
      auto p = PlanarDenoiser::create(options(intent, 1, nl4d), yuv444, f.factory());
      ASSERT_TRUE(p.has_value());
      std::vector<Planes> got = run(*p, 6, yuv444);
      for (auto& planes : flushed(*p)) got.push_back(std::move(planes));
      EXPECT_EQ(got, frames(0, 6, yuv444)) << to_text(intent) << " nl4d=" << nl4d;
      EXPECT_EQ(p->luma_passthrough_len(), 0u);
      EXPECT_EQ(p->chroma_passthrough_len(), 0u);
    }
  }
}

TEST_F(PlanarTest, SplitStreamsOutOfStepGetFillerPlanes) {
  PlanarDenoiser p = make(options(ChannelIntent::LumaChroma, 0));
  // The chroma stream misses this frame, so only the luma stream has an
  // output for it.
  const auto luma_only = [](Denoiser& d, std::span<const PlaneView> planes, Depth depth) {
    if (planes.size() == 2) return DenoiserResult<void>();
    return d.push_frame_wire(planes, depth);
  };
  const Planes frame = make_frame(kLayout, 40);
  ASSERT_TRUE(p.push_with(frame, luma_only).has_value());
  EXPECT_EQ(p.chroma_passthrough_len(), 0u) << "both streams exist, so no queue is used";
  auto out = next(p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->y, frame.y);
  EXPECT_EQ(out->u, kLayout.neutral_chroma_plane());
  EXPECT_EQ(out->v, kLayout.neutral_chroma_plane());
}

TEST_F(PlanarTest, FlushWarnsAboutLeftoverQueueEntries) {
  auto& logs = test::facade::recorded_logs();
  PlanarDenoiser p = make(options(ChannelIntent::Luma, 1));
  const auto skip_stream = [](Denoiser&, std::span<const PlaneView>, Depth) {
    return DenoiserResult<void>();
  };
  ASSERT_TRUE(p.push(make_frame(kLayout, 0)).has_value());
  ASSERT_TRUE(p.push_with(make_frame(kLayout, 10), skip_stream).has_value());
  EXPECT_EQ(p.chroma_passthrough_len(), 2u);
  logs.clear();
  const auto out = flushed(p);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], make_frame(kLayout, 0));
  EXPECT_EQ(p.chroma_passthrough_len(), 0u);
  EXPECT_EQ(logs.count(spdlog::level::warn, "lumivex_core::frame",
                       "passthrough queue not fully drained after flush luma_remaining=0 "
                       "chroma_remaining=1"),
            1u);

  // A drained queue gives no warning.
  logs.clear();
  run(p, 3);
  flushed(p);
  EXPECT_EQ(logs.events().size(), 0u);
}

TEST_F(PlanarTest, PoisonedStreamRefusesFlushAndCollection) {
  PlanarDenoiser p = make(options(ChannelIntent::LumaChroma, 0));
  ASSERT_TRUE(p.push(make_frame(kLayout, 0)).has_value());
  scripted.stream(StreamKind::Chroma).fail_waits = true;
  auto failed = p.recv();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "scripted read-back failure");
  int sunk = 0;
  auto refused = p.flush([&](Planes) { ++sunk; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DenoiserError::Kind::Poisoned);
  EXPECT_EQ(sunk, 0);
  EXPECT_EQ(p.push(make_frame(kLayout, 1)).error().kind(), DenoiserError::Kind::Poisoned);
  // Reset clears it.
  scripted.stream(StreamKind::Chroma).fail_waits = false;
  p.reset_streams();
  EXPECT_TRUE(p.push(make_frame(kLayout, 2)).has_value());
}

TEST_F(PlanarTest, NothingSubmittedGivesNothing) {
  PlanarDenoiser p = make(options(ChannelIntent::Chroma, 2));
  ASSERT_TRUE(p.push(make_frame(kLayout, 0)).has_value());
  EXPECT_FALSE(next(p).has_value());
  EXPECT_EQ(p.luma_passthrough_len(), 1u);
}

// Beside a luma stream, the chroma stream works on a queue of the device of
// its own (on the CPU adapter a logical device of its own, whose queue thread
// compiles its kernels beside luma's); alone, or fused, a stream takes the
// first. Before luma's work of a frame, pushed or asked for by number, the
// chroma stream's compiles are set going, since luma's may wait on its
// device on the way.
TEST_F(PlanarTest, ChromaBesideLumaWorksOnAQueueOfItsOwnAndBeginsItsCompilesFirst) {
  const struct {
    ChannelIntent intent;
    uint32_t luma, chroma;  // queues, where the stream exists
  } cases[] = {{ChannelIntent::LumaChroma, 0, 1},
               {ChannelIntent::Luma, 0, 0},
               {ChannelIntent::Chroma, 0, 0},
               {ChannelIntent::YuvFused, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(to_text(c.intent));
    ScriptedFactory f;
    const FrameLayout layout = c.intent == ChannelIntent::YuvFused
                                   ? FrameLayout{8, 8, Subsampling::Yuv444, Depth::Eight}
                                   : kLayout;
    auto p = PlanarDenoiser::create(options(c.intent, 1), layout, f.factory());
    ASSERT_TRUE(p.has_value()) << p.error().message();
    for (const auto& s : f.streams) {
      EXPECT_EQ(s->device_queue, s->kind == StreamKind::Chroma ? c.chroma : c.luma);
    }
  }

  ScriptedFactory f;
  auto p = PlanarDenoiser::create(options(ChannelIntent::LumaChroma, 1), kLayout, f.factory());
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(p->push(make_frame(kLayout, 0)).has_value());
  EXPECT_EQ(*f.events, (std::vector<std::string>{"Chroma begin", "Luma push", "Chroma push"}));
  const auto in = frames(0, 3, kLayout);
  const PlanesSupply supply = [&](uint64_t m) -> Result<const Planes*> { return &in.at(m); };
  f.events->clear();
  ASSERT_TRUE(p->render(1, 2, supply).has_value());
  EXPECT_EQ(*f.events, (std::vector<std::string>{"Chroma begin", "Luma render", "Chroma render"}));
}

// Frames by number: each intent's planes come from its streams' renders and
// the source frame's own, with no queue; a request after a failed one resets
// every stream.
TEST_F(PlanarTest, RenderGivesEveryIntentItsFrames) {
  const FrameLayout yuv444{8, 8, Subsampling::Yuv444, Depth::Twelve};
  const auto in = frames(0, 6, yuv444);
  const PlanesSupply supply = [&](uint64_t m) -> Result<const Planes*> { return &in.at(m); };
  for (ChannelIntent intent : {ChannelIntent::Luma, ChannelIntent::Chroma,
                               ChannelIntent::LumaChroma, ChannelIntent::YuvFused}) {
    for (bool nl4d : {false, true}) {
      ScriptedFactory f;
      auto p = PlanarDenoiser::create(options(intent, 1, nl4d), yuv444, f.factory());
      ASSERT_TRUE(p.has_value());
      for (const uint64_t n : {4u, 0u, 5u, 1u}) {
        auto out = p->render(n, 5, supply);
        ASSERT_TRUE(out.has_value()) << out.error().chain();
        EXPECT_EQ(*out, in[n]) << to_text(intent) << " nl4d=" << nl4d << " frame " << n;
      }
      EXPECT_EQ(p->luma_passthrough_len(), 0u);
      EXPECT_EQ(p->chroma_passthrough_len(), 0u);
    }
  }
}

TEST_F(PlanarTest, RenderAfterAFailureResetsEveryStream) {
  PlanarDenoiser p = make(options(ChannelIntent::LumaChroma, 1));
  const auto in = frames(0, 4);
  const PlanesSupply supply = [&](uint64_t m) -> Result<const Planes*> { return &in.at(m); };
  ASSERT_TRUE(p.render(1, 3, supply).has_value());
  auto& chroma = scripted.stream(StreamKind::Chroma);
  chroma.failing_renders.insert(chroma.renders + 1);
  auto failed = p.render(2, 3, supply);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "scripted render failure");
  auto& luma = scripted.stream(StreamKind::Luma);
  const int luma_resets = luma.resets;
  const int chroma_resets = chroma.resets;
  auto out = p.render(2, 3, supply);
  ASSERT_TRUE(out.has_value()) << out.error().chain();
  EXPECT_EQ(*out, in[2]);
  EXPECT_EQ(luma.resets, luma_resets + 1);
  EXPECT_EQ(chroma.resets, chroma_resets + 1);
  // A source frame the supply cannot give fails the request with its words.
  const PlanesSupply missing = [&](uint64_t m) -> Result<const Planes*> {
    if (m == 3) return fail("no frame 3 here");
    return &in.at(m);
  };
  EXPECT_EQ(p.render(3, 3, missing).error().message(), "no frame 3 here");
}

TEST_F(PlanarTest, WindowSpans) {
  EXPECT_EQ(make(options(ChannelIntent::Luma, 3)).window_span(),
            (WindowSpan{3, 3, EdgePadding::Repeat}));
  PlaneOptions spatial = options(ChannelIntent::LumaChroma, 0);
  spatial.mode = DenoisingMode::spacial();
  EXPECT_EQ(make(spatial).window_span(), (WindowSpan{0, 0, EdgePadding::Repeat}));
  // NL4D streams take frames of at least 8x8.
  EXPECT_EQ(make(options(ChannelIntent::Chroma, 2, true),
                 FrameLayout{16, 16, Subsampling::Yuv420, Depth::Eight})
                .window_span(),
            (WindowSpan{4, 4, EdgePadding::Shifted}));
}

}  // namespace
}  // namespace lumivex::core
