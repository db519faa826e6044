// The frame road in the real core with scripted streams: each stream hands
// back the frames it was given, delayed as the real NL-means and NL4D streams
// delay them, so every request for frame n must come back as source frame n
// whatever the order, and the work the road asks of the streams (pushes,
// reseeds, the clip-end flush, the tail cache) can be counted.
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

// NL4D with radius 1 on 10 frames, requested in order: 0 reseeds the window
// 0 .. 2, 1 .. 7 push frames 3 .. 9, 8 flushes and keeps 9, 9 is a tail hit.
TEST_F(ScriptedRoadTest, Nl4dInOrderPushesOncePerFrameAndFlushesOnce) {
  ScriptedFactory factory;
  VSNode* node = make(FilterKind::Nl4d, radius(1, "luma"), factory);
  ASSERT_NE(node, nullptr);
  auto& luma = *factory.streams.at(0);
  expect_identity(node, {0});
  EXPECT_EQ(luma.submits, 3);
  expect_identity(node, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(luma.submits, 10);
  EXPECT_EQ(luma.flushes, 0);
  expect_identity(node, {8});
  EXPECT_EQ(luma.flushes, 1);
  const int resets = luma.resets;
  expect_identity(node, {9});
  EXPECT_EQ(luma.submits, 10);
  EXPECT_EQ(luma.flushes, 1);
  EXPECT_EQ(luma.resets, resets) << "a tail hit touched the stream";
}

// The frames after a reseed that reaches the clip's end come from the tail
// cache in any order; an entry served once is gone, so asking again reseeds.
TEST_F(ScriptedRoadTest, Nl4dTailCacheServesEachEntryOnce) {
  ScriptedFactory factory;
  VSNode* node = make(FilterKind::Nl4d, radius(1), factory);
  ASSERT_NE(node, nullptr);
  expect_identity(node, {7});  // window 5 .. 9 reaches the end: 8 and 9 are kept
  const int submits = factory.streams.at(0)->submits;
  expect_identity(node, {9, 8});
  EXPECT_EQ(factory.streams.at(0)->submits, submits);
}

// Requests a few frames out of order, as a host with several in flight hands
// them over, cost the streams what the same frames in order cost: the road
// pushes on through the gap and keeps the frames in it for their requests,
// without a reseed. Past the kept window a request reseeds as before.
TEST_F(ScriptedRoadTest, RequestsAFewFramesOutOfOrderPushOnWithoutReseeding) {
  clip_.frames = 20;
  api()->freeNode(source_);
  source_ = test::make_clip(core(), clip_);
  const auto up_to = [](int last, std::vector<int> then) {
    std::vector<int> order;
    for (int n = 0; n <= last; ++n) order.push_back(n);
    order.insert(order.end(), then.begin(), then.end());
    return order;
  };
  struct Case {
    FilterKind kind;
    int64_t radius;
    std::vector<int> order;
    bool far = true;  // then asks for 17, a reseed
  };
  // The last two reach the clip's end: NL4D's flush, NL-means' repeated
  // last frame.
  const Case cases[] = {{FilterKind::Nl4d, 1, {0, 1, 3, 2, 4, 6, 5}},
                        {FilterKind::Nl4d, 2, {0, 1, 4, 2, 3, 5}},
                        {FilterKind::NlMeans, 2, {0, 2, 1, 5, 3, 4, 6}},
                        {FilterKind::Nl4d, 1, up_to(13, {15, 14, 17, 16, 19, 18}), false},
                        {FilterKind::NlMeans, 2, up_to(14, {15, 16, 18, 17, 19}), false}};
  for (const Case& c : cases) {
    ScriptedFactory in_order;
    VSNode* reference = make(c.kind, radius(c.radius, "luma"), in_order);
    ASSERT_NE(reference, nullptr);
    std::vector<int> sorted = c.order;
    std::ranges::sort(sorted);
    expect_identity(reference, sorted);

    ScriptedFactory factory;
    VSNode* node = make(c.kind, radius(c.radius, "luma"), factory);
    ASSERT_NE(node, nullptr);
    expect_identity(node, c.order);
    const auto& luma = *factory.streams.at(0);
    const auto& expected = *in_order.streams.at(0);
    EXPECT_EQ(luma.submits, expected.submits) << "radius " << c.radius;
    EXPECT_EQ(luma.resets, expected.resets) << "radius " << c.radius;
    EXPECT_EQ(luma.flushes, expected.flushes) << "radius " << c.radius;
    if (!c.far) continue;

    // Far past the streams' position: a reseed, still the right frame.
    expect_identity(node, {17});
    EXPECT_GT(luma.resets, expected.resets) << "radius " << c.radius;
  }
}

// NL-means with radius 2: in-order requests push one frame each; near the
// end the last frame is pushed again.
TEST_F(ScriptedRoadTest, NlmeansInOrderPushesOncePerFrame) {
  ScriptedFactory factory;
  VSNode* node = make(FilterKind::NlMeans, radius(2, "luma"), factory);
  ASSERT_NE(node, nullptr);
  expect_identity(node, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto& luma = *factory.streams.at(0);
  EXPECT_EQ(luma.submits, 10);
  EXPECT_EQ(luma.flushes, 0);
}

// A stream that fails makes that request fail with its message and every
// cause under it; the next request, even for the following frame, reseeds
// and is right again.
TEST_F(ScriptedRoadTest, AFailedRequestMakesTheNextOneReseed) {
  ScriptedFactory factory;
  VSNode* node = make(FilterKind::NlMeans, radius(1, "luma"), factory);
  ASSERT_NE(node, nullptr);
  expect_identity(node, {0, 1});
  auto& luma = *factory.streams.at(0);
  luma.failing_submits.insert(luma.submits + 1);
  auto failed = test::read_frame(api(), node, 2);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("scripted submission failure: its scripted cause, which says why"),
            std::string::npos)
      << failed.error();
  const int resets = luma.resets;
  expect_identity(node, {3});
  EXPECT_GT(luma.resets, resets) << "the request after a failure did not reseed";
  expect_identity(node, {4, 5, 2});
}

// An invariant broken inside the engine while a frame is served fails that
// request and every later one of the instance with its message, whatever
// the access pattern; the process, and other instances, live on.
TEST_F(ScriptedRoadTest, ABrokenInvariantEndsTheInstanceNotTheProcess) {
  const std::string message = "internal error: a submitted frame carries its read-back";
  ScriptedFactory factory;
  VSNode* node = make(FilterKind::NlMeans, radius(1, "luma"), factory);
  ASSERT_NE(node, nullptr);
  expect_identity(node, {0, 1});
  auto& luma = *factory.streams.at(0);
  luma.lost_readbacks.insert(luma.submits + 1);
  // Frames never served before: the host would answer the others from its
  // own cache.
  for (int n : {2, 3, 7, 4, 9}) {
    auto f = test::read_frame(api(), node, n);
    ASSERT_FALSE(f) << "frame " << n << " was served";
    EXPECT_EQ(f.error(), message) << "frame " << n;
  }
  const int submits = luma.submits;
  const int resets = luma.resets;
  EXPECT_FALSE(test::read_frame(api(), node, 5));
  EXPECT_FALSE(test::read_frame(api(), node, 6));
  EXPECT_EQ(luma.submits, submits) << "a broken instance drove its stream again";
  EXPECT_EQ(luma.resets, resets) << "a broken instance reset its stream";

  ScriptedFactory other;
  VSNode* healthy = make(FilterKind::NlMeans, radius(1, "luma"), other);
  ASSERT_NE(healthy, nullptr);
  expect_identity(healthy, {0, 1, 2});
}

}  // namespace
}  // namespace lumivex::vs
