// Every order of requests through the real core (ascending, backwards, at
// random, with jumps and repeats, the clip's end first, in strides, from
// several threads at once) gives, bit for bit, the frames of one ascending pass, the frames
// after a clip-end flush included. A stage that reads the stream's state
// from an earlier frame instead of the frame it works on (a measured noise
// level, say) shows here as frames that change with the order they were
// asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

using namespace std::string_literals;

// Equal frames, or which planes differ, in how many samples and by how much.
testing::AssertionResult same_frame(const FrameBytes& got, const FrameBytes& want) {
  if (got == want) return testing::AssertionSuccess();
  if (got.planes.size() != want.planes.size() || got.prop != want.prop) {
    return testing::AssertionFailure()
           << "frame " << got.prop << " with " << got.planes.size() << " planes, want frame "
           << want.prop << " with " << want.planes.size();
  }
  auto failure = testing::AssertionFailure() << "frame " << want.prop << ":";
  // Samples of one byte, or of two little-endian bytes above 8 bits.
  const size_t pixels = static_cast<size_t>(want.width) * static_cast<size_t>(want.height);
  const size_t bytes = pixels != 0 && want.planes[0].size() == 2 * pixels ? 2 : 1;
  const auto sample = [bytes](const std::vector<uint8_t>& plane, size_t i) {
    return bytes == 1 ? int{plane[i]} : int{plane[2 * i]} | int{plane[2 * i + 1]} << 8;
  };
  for (size_t p = 0; p < want.planes.size(); ++p) {
    const auto& a = got.planes[p];
    const auto& b = want.planes[p];
    if (a == b) continue;
    if (a.size() != b.size()) {
      failure << " plane " << p << " has " << a.size() << " bytes, want " << b.size() << ";";
      continue;
    }
    size_t differ = 0;
    int largest = 0;
    for (size_t i = 0; i < a.size() / bytes; ++i) {
      const int d = std::abs(sample(a, i) - sample(b, i));
      if (d == 0) continue;
      ++differ;
      largest = std::max(largest, d);
    }
    failure << " plane " << p << ": " << differ << " of " << a.size() / bytes
            << " samples differ, by up to " << largest << ";";
  }
  return failure;
}

// Each order runs on a fresh instance, so the host's frame cache cannot
// answer for the filter.
class OrderTest : public HostTest {
 protected:
  std::expected<VSNode*, std::string> filter(const char* function, const Args& args) {
    VSNode* source = make_clip(core(), clip_);
    if (source == nullptr) return std::unexpected("the test could not make its clip"s);
    auto node = call_filter(core(), plugin(), function, source, args);
    if (node) nodes_.push_back(*node);
    return node;
  }

  void TearDown() override {
    for (VSNode* node : nodes_) api()->freeNode(node);
  }

  void expect_every_order_matches(const char* function, const Args& args) {
    LMX_CREATE_OR_SKIP(reference_node, filter(function, args));
    const int count = clip_.frames;
    const std::vector<FrameBytes> reference =
        read_in_order(api(), *reference_node, ascending(count));
    for (int n = 0; n < count; ++n) EXPECT_EQ(reference[static_cast<size_t>(n)].prop, n);

    std::vector<int> backwards = ascending(count);
    std::reverse(backwards.begin(), backwards.end());
    std::vector<int> shuffled = ascending(count);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    // Jumps, repeats of the same frame, and resuming in order after a jump
    // (the frames the clip has).
    std::vector<int> jumps;
    for (int n : {4, 4, 0, 8, 2, 3, 7, 1, 5, 6, 8}) {
      if (n < count) jumps.push_back(n);
    }
    // The clip's last frames first, then the rest ascending: the ending
    // frames are served before and after the streams have seen the start.
    std::vector<int> tail_first = {count - 2, count - 1};
    for (int n = 0; n < count - 2; ++n) tail_first.push_back(n);
    // Three ascending sweeps of stride 3, each starting where the windows of
    // the last one left frames partly made.
    std::vector<int> strides;
    for (int start = 0; start < 3; ++start) {
      for (int n = start; n < count; n += 3) strides.push_back(n);
    }

    const std::pair<const char*, const std::vector<int>*> orders[] = {{"backwards", &backwards},
                                                                      {"shuffled", &shuffled},
                                                                      {"jumps", &jumps},
                                                                      {"tail first", &tail_first},
                                                                      {"strides", &strides}};
    for (const auto& [name, order] : orders) {
      SCOPED_TRACE(name);
      auto node = filter(function, args);
      ASSERT_TRUE(node) << node.error();
      const auto frames = read_in_order(api(), *node, *order);
      for (int n : *order) {
        EXPECT_TRUE(same_frame(frames[static_cast<size_t>(n)], reference[static_cast<size_t>(n)]));
      }
    }

    // Four threads at once, each walking the clip from its own start.
    auto node = filter(function, args);
    ASSERT_TRUE(node) << node.error();
    std::vector<std::vector<FrameBytes>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < count; ++i) {
          const int n = (i + t * 2) % count;
          auto f = read_frame(api(), *node, n);
          if (f) seen[static_cast<size_t>(t)].push_back(std::move(*f));
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
      ASSERT_EQ(seen[static_cast<size_t>(t)].size(), static_cast<size_t>(count));
      for (const auto& f : seen[static_cast<size_t>(t)]) {
        EXPECT_TRUE(same_frame(f, reference[static_cast<size_t>(f.prop)])) << "thread " << t;
      }
    }
  }

  ClipSpec clip_ = [] {
    ClipSpec spec = yuv(8, 1, 1);
    spec.frames = 9;
    return spec;
  }();
  std::vector<VSNode*> nodes_;
};

TEST_F(OrderTest, NlmeansTemporalWindowWithRepeatedEdges) {
  expect_every_order_matches(
      "NLMeans", {{"variant", "fast"s}, {"temporal_radius", int64_t{2}}, {"strength", 12.0}});
}

// The high-quality variant measures noise over the window, so a reseeded
// window must measure what an ascending pass measured.
TEST_F(OrderTest, NlmeansHighQualityTemporal) {
  expect_every_order_matches("NLMeans", {{"temporal_radius", int64_t{1}}});
}

TEST_F(OrderTest, NlmeansHighQualityTemporalWithFixedSigma) {
  expect_every_order_matches("NLMeans", {{"temporal_radius", int64_t{2}}, {"sigma", 0.03}});
}

// Motion compensation measures each window from its own frames: directly at
// r = 2, and chained through the pair ring at r = 3, which a reseed refills.
TEST_F(OrderTest, NlmeansMotionCompensated) {
  expect_every_order_matches("NLMeans", {{"motion_compensation", int64_t{1}}});
}

TEST_F(OrderTest, NlmeansChainedMotion) {
  expect_every_order_matches(
      "NLMeans", {{"temporal_radius", int64_t{3}}, {"motion_compensation", int64_t{1}}});
}

TEST_F(OrderTest, NlmeansSpatial) {
  expect_every_order_matches("NLMeans", {{"preset", "veryfast"s}});
}

TEST_F(OrderTest, NlmeansLumaOnlyKeepsChromaInStep) {
  expect_every_order_matches(
      "NLMeans",
      {{"variant", "fast"s}, {"temporal_radius", int64_t{1}}, {"channel_mode", "luma"s}});
}

// Shifted edges: the clip-end flush and the tail cache serve the last frames.
TEST_F(OrderTest, Nl4dShiftedWindowWithClipEndFlush) {
  expect_every_order_matches("NL4D", {{"temporal_radius", int64_t{1}}});
}

// With a fixed sigma and the noise map off nothing depends on the noise
// measurement: every order gives the frames of the ascending pass exactly.
// A given sigma leaves nothing to measure, and so no noise map either.
TEST_F(OrderTest, Nl4dFixedSigmaWithoutNoiseMap) {
  expect_every_order_matches("NL4D", {{"temporal_radius", int64_t{1}}, {"sigma", 0.03}});
}

TEST_F(OrderTest, Nl4dOnAClipShorterThanItsWindow) {
  clip_.frames = 3;
  expect_every_order_matches("NL4D", {{"temporal_radius", int64_t{2}}});
}

// Every prefilter with both variants. The high-quality variant measures the
// noise of every frame: a guide built with the level of whichever frame the
// stream computed last changes with the order (the NL-means pilot did so,
// worst without a temporal window). Spatially in each format, and with a
// motion-compensated window, whose pyramids are built from the guides.
struct PrefilterCase {
  const char* name;
  const char* prefilter;  // "" for none
  const char* variant;
  int bits, ss_w, ss_h;
  int64_t temporal_radius;
  bool motion;
};

void PrintTo(const PrefilterCase& c, std::ostream* os) { *os << c.name; }

class PrefilterOrderTest : public OrderTest, public testing::WithParamInterface<PrefilterCase> {};

TEST_P(PrefilterOrderTest, EveryOrderGivesTheAscendingFrames) {
  const PrefilterCase& c = GetParam();
  clip_ = yuv(c.bits, c.ss_w, c.ss_h);
  clip_.frames = 9;
  Args args = {{"variant", std::string(c.variant)}, {"temporal_radius", c.temporal_radius}};
  if (*c.prefilter != '\0') args.push_back({"prefilter", std::string(c.prefilter)});
  if (c.motion) args.push_back({"motion_compensation", int64_t{1}});
  expect_every_order_matches("NLMeans", args);
}

constexpr char kBilateral[] = "bilateral:1.5,0.05";

INSTANTIATE_TEST_SUITE_P(
    Prefilters, PrefilterOrderTest,
    testing::Values(
        PrefilterCase{"nlm_hq_420_8", "nlm", "hq", 8, 1, 1, 0, false},
        PrefilterCase{"nlm_hq_422_12", "nlm", "hq", 12, 1, 0, 0, false},
        PrefilterCase{"nlm_hq_444_8", "nlm", "hq", 8, 0, 0, 0, false},
        PrefilterCase{"nlm_hq_420_12_motion", "nlm", "hq", 12, 1, 1, 1, true},
        PrefilterCase{"nlm_fast_444_12", "nlm", "fast", 12, 0, 0, 0, false},
        PrefilterCase{"nlm_fast_422_8_motion", "nlm", "fast", 8, 1, 0, 1, true},
        PrefilterCase{"bilateral_hq_420_8", kBilateral, "hq", 8, 1, 1, 0, false},
        PrefilterCase{"bilateral_hq_422_12", kBilateral, "hq", 12, 1, 0, 0, false},
        PrefilterCase{"bilateral_hq_444_8", kBilateral, "hq", 8, 0, 0, 0, false},
        PrefilterCase{"bilateral_hq_420_12_motion", kBilateral, "hq", 12, 1, 1, 1, true},
        PrefilterCase{"bilateral_fast_444_12", kBilateral, "fast", 12, 0, 0, 0, false},
        PrefilterCase{"bilateral_fast_422_8_motion", kBilateral, "fast", 8, 1, 0, 1, true},
        PrefilterCase{"none_hq_420_8", "", "hq", 8, 1, 1, 0, false},
        PrefilterCase{"none_hq_422_12", "", "hq", 12, 1, 0, 0, false},
        PrefilterCase{"none_hq_444_8", "", "hq", 8, 0, 0, 0, false},
        PrefilterCase{"none_hq_420_12_motion", "", "hq", 12, 1, 1, 1, true},
        PrefilterCase{"none_fast_444_12", "", "fast", 12, 0, 0, 0, false},
        PrefilterCase{"none_fast_422_8_motion", "", "fast", 8, 1, 0, 1, true}),
    [](const testing::TestParamInfo<PrefilterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivex::test::filters
