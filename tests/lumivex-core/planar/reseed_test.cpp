// Reseeding the planar denoiser's windows over scripted streams: the Repeat
// window of NL-means, the shifted windows of NL4D at and away from the clip's
// ends, and every refusal.
#include <gtest/gtest.h>

#include <vector>

#include "lumivex-core/facade/scripted_backend.hpp"
#include "lumivex/core/planar/planar.hpp"
#include "support/nl4d_defaults.hpp"

namespace lumivex::core {
namespace {

using test::facade::make_frame;
using test::facade::ScriptedFactory;

// NL4D streams take frames of at least 8x8: the chroma planes are 8x8.
const FrameLayout kLayout{16, 16, Subsampling::Yuv420, Depth::Ten};

PlaneOptions options(ChannelIntent intent, DenoisingMode mode, bool nl4d) {
  PlaneOptions o;
  o.intent = intent;
  o.mode = mode;
  if (nl4d) {
    o.algorithm = test::base_nl4d_options();
  }
  return o;
}

// Frames first .. last of a clip, frame i filled with 10 i.
std::vector<Planes> clip(int first, int last) {
  std::vector<Planes> out;
  for (int i = first; i <= last; ++i)
    out.push_back(make_frame(kLayout, static_cast<uint16_t>(10 * i)));
  return out;
}

Planes frame(int i) { return make_frame(kLayout, static_cast<uint16_t>(10 * i)); }

class ReseedTest : public ::testing::Test {
 protected:
  PlanarDenoiser make(ChannelIntent intent, DenoisingMode mode, bool nl4d) {
    auto p = PlanarDenoiser::create(options(intent, mode, nl4d), kLayout, scripted.factory());
    EXPECT_TRUE(p.has_value()) << p.error().message();
    return std::move(*p);
  }
  ScriptedFactory scripted;
};

TEST_F(ReseedTest, RepeatWindowReturnsTheMiddleFrame) {
  PlanarDenoiser p = make(ChannelIntent::Luma, DenoisingMode::temporal(2), false);
  const auto window = clip(3, 7);
  auto out = p.reseed(window);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, frame(5));
  const auto& luma = scripted.stream(StreamKind::Luma);
  EXPECT_EQ(luma.submits, 1) << "four frames primed, one pushed";
  EXPECT_EQ(p.chroma_passthrough_len(), 2u) << "the entries of positions 3 and 4";

  // The next sequential push yields the frame after the target, with its own
  // chroma planes.
  ASSERT_TRUE(p.push(frame(8)).has_value());
  auto next = p.recv();
  ASSERT_TRUE(next.has_value() && next->has_value());
  EXPECT_EQ(**next, frame(6));
}

TEST_F(ReseedTest, RepeatWindowOfTheWrongLengthTouchesNothing) {
  PlanarDenoiser p = make(ChannelIntent::Luma, DenoisingMode::temporal(2), false);
  ASSERT_TRUE(p.push(frame(0)).has_value());
  for (int n : {4, 6}) {
    auto out = p.reseed(clip(0, n - 1));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "reseed needs a window of 5 frames, got " + std::to_string(n));
  }
  EXPECT_EQ(scripted.stream(StreamKind::Luma).resets, 0);
  EXPECT_EQ(p.chroma_passthrough_len(), 1u);
}

TEST_F(ReseedTest, SpatialWindowIsOneFrame) {
  PlanarDenoiser p = make(ChannelIntent::LumaChroma, DenoisingMode::spacial(), false);
  auto out = p.reseed(clip(4, 4));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, frame(4));
}

TEST_F(ReseedTest, ReseedRecoversAPoisonedStream) {
  PlanarDenoiser p = make(ChannelIntent::Chroma, DenoisingMode::temporal(1), false);
  auto& chroma = scripted.stream(StreamKind::Chroma);
  chroma.failing_submits = {2};
  ASSERT_TRUE(p.push(frame(0)).has_value());
  EXPECT_FALSE(p.push(frame(1)).has_value());
  EXPECT_EQ(p.push(frame(2)).error().kind(), DenoiserError::Kind::Poisoned);
  auto out = p.reseed(clip(4, 6));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, frame(5));
}

TEST_F(ReseedTest, StreamErrorsCarryTheirMessage) {
  PlanarDenoiser p = make(ChannelIntent::Luma, DenoisingMode::temporal(1), false);
  scripted.stream(StreamKind::Luma).fail_waits = true;
  auto out = p.reseed(clip(0, 2));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "scripted read-back failure");
}

// The consistency checks catch a stream that breaks its promises instead of
// returning a frame that is not the target's.
TEST_F(ReseedTest, StreamsThatWithholdOutputsAreCaught) {
  PlanarDenoiser nlm = make(ChannelIntent::Luma, DenoisingMode::temporal(1), false);
  scripted.stream(StreamKind::Luma).withholds = true;
  EXPECT_EQ(nlm.reseed(clip(0, 2)).error().message(),
            "a full window produced no frame, this is a bug");

  PlanarDenoiser nl4d = make(ChannelIntent::Chroma, DenoisingMode::temporal(1), true);
  scripted.stream(StreamKind::Chroma).withholds = true;
  EXPECT_EQ(nl4d.reseed(clip(0, 4)).error().message(),
            "a full window produced no frame, this is a bug");
  EXPECT_EQ(nl4d.reseed_window(clip(0, 2), 0, true, true).error().message(),
            "a flushed window produced too few frames, this is a bug");
}

TEST_F(ReseedTest, ReseedWindowRefusals) {
  PlanarDenoiser nlm = make(ChannelIntent::Luma, DenoisingMode::temporal(2), false);
  EXPECT_EQ(nlm.reseed_window(clip(0, 4), 2, false, false).error().message(),
            "reseed_window needs an algorithm with shifted edges, use reseed");

  PlanarDenoiser p = make(ChannelIntent::Luma, DenoisingMode::temporal(2), true);
  const std::string span = "WindowSpan { behind: 4, ahead: 4, edges: Shifted }";
  struct Case {
    int n;
    size_t target;
    bool at_start, at_end;
    std::string message;
  };
  const Case cases[] = {
      {9, 5, false, false, "reseed window is longer than the span " + span},
      {9, 5, true, true, "reseed window is longer than the span " + span},
      {8, 3, false, true, "reseed window does not match the span " + span + " for its edge flags"},
      {8, 4, true, false, "reseed window does not match the span " + span + " for its edge flags"},
      {9, 9, false, false, "reseed target 9 is outside a window of 9"},
      {0, 0, true, true, "reseed target 0 is outside a window of 0"},
  };
  for (const auto& c : cases) {
    auto out = p.reseed_window(clip(0, c.n - 1), c.target, c.at_start, c.at_end);
    ASSERT_FALSE(out.has_value()) << c.message;
    EXPECT_EQ(out.error().message(), c.message);
  }
  EXPECT_EQ(scripted.stream(StreamKind::Luma).resets, 0) << "refusals change nothing";
  // A full window of the wrong length is refused by reseed as well.
  EXPECT_EQ(p.reseed(clip(0, 7)).error().message(), "reseed needs a window of 9 frames, got 8");
}

// An NL4D instance with R = 1 (X = 2) on a clip of 10 frames, as the front
// end asks for frames 5, 9 and 0.
TEST_F(ReseedTest, Nl4dWindowsOfAClipOfTen) {
  PlanarDenoiser p = make(ChannelIntent::Luma, DenoisingMode::temporal(1), true);
  auto& luma = scripted.stream(StreamKind::Luma);

  // n = 5: frames 3 .. 7, target 2; 3 and 4 primed, 5, 6, 7 pushed, the
  // outputs of 4 and 5 collected, 5 returned.
  auto middle = p.reseed_window(clip(3, 7), 2, false, false);
  ASSERT_TRUE(middle.has_value()) << middle.error().message();
  ASSERT_EQ(middle->size(), 1u);
  EXPECT_EQ(middle->front(), frame(5));
  EXPECT_EQ(luma.submits, 3);
  EXPECT_EQ(luma.waited, 2);
  // In step: the next sequential push yields frame 6.
  ASSERT_TRUE(p.push(frame(8)).has_value());
  auto next = p.recv();
  ASSERT_TRUE(next.has_value() && next->has_value());
  EXPECT_EQ(**next, frame(6));

  // n = 9: frames 7, 8, 9, target 2, at the end: the flush returns 8 and 9,
  // the result is 9 alone.
  auto end = p.reseed_window(clip(7, 9), 2, false, true);
  ASSERT_TRUE(end.has_value()) << end.error().message();
  ASSERT_EQ(end->size(), 1u);
  EXPECT_EQ(end->front(), frame(9));
  EXPECT_EQ(p.chroma_passthrough_len(), 0u);

  // n = 0: frames 0, 1, 2, target 0, at the start: nothing primed, the last
  // collected output is frame 0's.
  auto start = p.reseed_window(clip(0, 2), 0, true, false);
  ASSERT_TRUE(start.has_value()) << start.error().message();
  ASSERT_EQ(start->size(), 1u);
  EXPECT_EQ(start->front(), frame(0));
  EXPECT_FALSE(luma.primed);
}

TEST_F(ReseedTest, Nl4dReseedGoesThroughTheShiftedWindow) {
  PlanarDenoiser p = make(ChannelIntent::LumaChroma, DenoisingMode::temporal(2), true);
  auto out = p.reseed(clip(10, 18));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, frame(14));
}

TEST_F(ReseedTest, Nl4dClipShorterThanTheWindow) {
  // R = 2, three frames, both edge flags: nothing primed, no output before the
  // flush, the refill queues all three frames' chroma.
  PlanarDenoiser p = make(ChannelIntent::Luma, DenoisingMode::temporal(2), true);
  for (size_t target = 0; target < 3; ++target) {
    auto out = p.reseed_window(clip(0, 2), target, true, true);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    const auto all = clip(0, 2);
    EXPECT_EQ(*out, std::vector<Planes>(all.begin() + static_cast<ptrdiff_t>(target), all.end()));
    EXPECT_EQ(p.chroma_passthrough_len(), 0u);
    EXPECT_EQ(scripted.stream(StreamKind::Luma).waited, 0) << "no output before the flush";
  }
}

TEST_F(ReseedTest, FusedNl4dKeepsTheQueuesEmpty) {
  const FrameLayout yuv444{8, 8, Subsampling::Yuv444, Depth::Ten};
  auto p =
      PlanarDenoiser::create(options(ChannelIntent::YuvFused, DenoisingMode::temporal(1), true),
                             yuv444, scripted.factory());
  ASSERT_TRUE(p.has_value());
  std::vector<Planes> window;
  for (uint16_t i = 0; i < 4; ++i)
    window.push_back(make_frame(yuv444, static_cast<uint16_t>(7 * i)));
  auto out = p->reseed_window(window, 2, false, true);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, std::vector<Planes>(window.begin() + 2, window.end()));
  EXPECT_EQ(p->luma_passthrough_len(), 0u);
  EXPECT_EQ(p->chroma_passthrough_len(), 0u);
}

}  // namespace
}  // namespace lumivex::core
