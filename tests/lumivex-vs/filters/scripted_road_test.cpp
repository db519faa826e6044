// The frame road in the real core with scripted streams: each stream renders
// the frame asked for from the frames of its window, so every request for
// frame n must come back as source frame n whatever the order, and what the
// road asks of the streams (their renders, the frames they read, the frames
// they hand over ahead, their resets after a failure) can be counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filter.hpp"
#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"
#include "registration.hpp"
#include "scripted_backend.hpp"

namespace lumivex::vs {
namespace {

using test::ClipSpec;
using test::FrameBytes;
using test::Map;
using test::facade::ScriptedFactory;

class ScriptedRoadTest : public test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    clip_.frames = 10;
    source_ = test::make_clip(core(), clip_);
  }

  void TearDown() override {
    for (VSNode* node : nodes_) api()->freeNode(node);
    if (source_ != nullptr) api()->freeNode(source_);
  }

  // A filter node over a fresh source clip, its streams built by factory.
  VSNode* make(FilterKind kind, const RawParams& raw, ScriptedFactory& factory) {
    VSNode* clip = test::make_clip(core(), clip_);
    auto instance = Denoise::create(api(), clip, kind, raw, factory.factory());
    EXPECT_TRUE(instance) << instance.error().message();
    if (!instance) return nullptr;
    Map out(api());
    hand_to_host(out.get(), kind == FilterKind::Nl4d ? "NL4D" : "NLMeans", std::move(*instance),
                 core().get(), api());
    int err = 0;
    VSNode* node = api()->mapGetNode(out.get(), "clip", 0, &err);
    if (node != nullptr) nodes_.push_back(node);
    return node;
  }

  FrameBytes source_frame(int n) {
    auto f = test::read_frame(api(), source_, n);
    EXPECT_TRUE(f) << f.error();
    return f ? *f : FrameBytes{};
  }

  // Requests the frames in order; each must be the source frame.
  void expect_identity(VSNode* node, const std::vector<int>& order) {
    for (int n : order) {
      auto f = test::read_frame(api(), node, n);
      ASSERT_TRUE(f) << "frame " << n << ": " << f.error();
      EXPECT_EQ(*f, source_frame(n)) << "frame " << n;
    }
  }

  void expect_every_order(FilterKind kind, const RawParams& raw) {
    const int count = clip_.frames;
    std::vector<int> ascending(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ascending[static_cast<size_t>(i)] = i;
    std::vector<int> backwards(ascending.rbegin(), ascending.rend());
    std::vector<int> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    std::vector<int> tail_first = {count - 2, count - 1};
    for (int n = 0; n < count - 2; ++n) tail_first.push_back(n);
    std::vector<int> jumps;
    for (int n : {5, 6, 7, 0, 1, count - 1, 2, 3, 4, count - 2}) {
      if (n >= 0 && n < count) jumps.push_back(n);
    }
    const std::vector<const std::vector<int>*> orders = {&ascending, &backwards, &shuffled,
                                                         &tail_first, &jumps};
    for (const std::vector<int>* order : orders) {
      ScriptedFactory factory;
      VSNode* node = make(kind, raw, factory);
      ASSERT_NE(node, nullptr);
      expect_identity(node, *order);
    }
    ScriptedFactory factory;
    VSNode* node = make(kind, raw, factory);
    ASSERT_NE(node, nullptr);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < count; ++i) {
          const int n = (i + 3 * t) % count;
          auto f = test::read_frame(api(), node, n);
          if (!f || !(*f == source_frame(n))) ++mismatches[static_cast<size_t>(t)];
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
  }

  ClipSpec clip_ = test::yuv(8, 1, 1);
  VSNode* source_ = nullptr;
  std::vector<VSNode*> nodes_;
};

RawParams radius(int64_t r, const char* channel_mode = nullptr) {
  RawParams raw;
  raw.temporal_radius = r;
  if (channel_mode != nullptr) raw.channel_mode = channel_mode;
  return raw;
}

TEST_F(ScriptedRoadTest, Nl4dEveryOrderGivesEachFrame) {
  expect_every_order(FilterKind::Nl4d, radius(1));
  expect_every_order(FilterKind::Nl4d, radius(2, "luma"));
}

TEST_F(ScriptedRoadTest, NlmeansEveryOrderGivesEachFrame) {
  expect_every_order(FilterKind::NlMeans, radius(2));
  expect_every_order(FilterKind::NlMeans, radius(1, "chroma"));
  expect_every_order(FilterKind::NlMeans, radius(0));
}

TEST_F(ScriptedRoadTest, Nl4dClipShorterThanItsWindow) {
  clip_.frames = 3;
  api()->freeNode(source_);
  source_ = test::make_clip(core(), clip_);
  expect_every_order(FilterKind::Nl4d, radius(2));
}

// Each request renders its frame once in every stream, the clip's length
// with it, and every frame a stream reads of its window is one the request
// fetched: at the clip's ends too, in any order.
TEST_F(ScriptedRoadTest, EachRequestRendersItsFrameFromItsWindow) {
  const std::vector<int> order = {9, 0, 4, 8, 1, 5};
  for (const FilterKind kind : {FilterKind::Nl4d, FilterKind::NlMeans}) {
    ScriptedFactory factory;
    VSNode* node = make(kind, radius(2), factory);
    ASSERT_NE(node, nullptr);
    expect_identity(node, order);
    for (const auto& stream : factory.streams) {
      EXPECT_EQ(stream->rendered, order);
      EXPECT_EQ(stream->rendered_last, 9u);
      EXPECT_EQ(stream->supplied.size(), 10u);
      EXPECT_EQ(stream->pushes, 0);
    }
  }
}

// Frames a stream hands over on its way to another (NL4D's frames completed
// before their request) are served by their own requests without another
// render, in any order.
TEST_F(ScriptedRoadTest, FramesHandedOverAheadAreServedWithoutARender) {
  ScriptedFactory factory;
  VSNode* node = make(FilterKind::Nl4d, radius(1, "luma"), factory);
  ASSERT_NE(node, nullptr);
  auto& luma = *factory.streams.at(0);
  luma.finishes_ahead = 2;
  expect_identity(node, {2});
  expect_identity(node, {4, 3});
  EXPECT_EQ(luma.rendered, (std::vector<int>{2}));
}

// A stream that fails makes that request fail with its message and every
// cause under it; the next request, even for the following frame, starts
// every stream afresh and is right again.
TEST_F(ScriptedRoadTest, AFailedRequestMakesTheNextOneStartAfresh) {
  ScriptedFactory factory;
  VSNode* node = make(FilterKind::NlMeans, radius(1, "luma"), factory);
  ASSERT_NE(node, nullptr);
  expect_identity(node, {0, 1});
  auto& luma = *factory.streams.at(0);
  luma.failing_renders.insert(luma.renders + 1);
  auto failed = test::read_frame(api(), node, 2);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("scripted render failure: its scripted cause, which says why"),
            std::string::npos)
      << failed.error();
  const int resets = luma.resets;
  expect_identity(node, {3});
  EXPECT_GT(luma.resets, resets) << "the request after a failure did not start afresh";
  expect_identity(node, {4, 5, 2});
}

// An invariant broken inside the engine while a frame is served fails that
// request and every later one of the instance with its message, whatever
// the access pattern; the process, and other instances, live on.
TEST_F(ScriptedRoadTest, ABrokenInvariantEndsTheInstanceNotTheProcess) {
  const std::string message = "internal error: a rendered frame holds every pass of its output";
  ScriptedFactory factory;
  VSNode* node = make(FilterKind::NlMeans, radius(1, "luma"), factory);
  ASSERT_NE(node, nullptr);
  expect_identity(node, {0, 1});
  auto& luma = *factory.streams.at(0);
  luma.broken_renders.insert(luma.renders + 1);
  // Frames never served before: the host would answer the others from its
  // own cache.
  for (int n : {2, 3, 7, 4, 9}) {
    auto f = test::read_frame(api(), node, n);
    ASSERT_FALSE(f) << "frame " << n << " was served";
    EXPECT_EQ(f.error(), message) << "frame " << n;
  }
  const int renders = luma.renders;
  const int resets = luma.resets;
  EXPECT_FALSE(test::read_frame(api(), node, 5));
  EXPECT_FALSE(test::read_frame(api(), node, 6));
  EXPECT_EQ(luma.renders, renders) << "a broken instance drove its stream again";
  EXPECT_EQ(luma.resets, resets) << "a broken instance reset its stream";

  ScriptedFactory other;
  VSNode* healthy = make(FilterKind::NlMeans, radius(1, "luma"), other);
  ASSERT_NE(healthy, nullptr);
  expect_identity(healthy, {0, 1, 2});
}

}  // namespace
}  // namespace lumivex::vs
