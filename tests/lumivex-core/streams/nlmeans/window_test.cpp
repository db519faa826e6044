// The ring counters of an NL-means stream: where pushed frames, first-frame
// repeats and flush repeats land, when the window is full, and how many
// outputs a flush still owes, with fewer and more frames than the radius.
#include <gtest/gtest.h>

#include <vector>

#include "model/ring_window.hpp"

namespace lumivex::core::streams::nlmeans {
namespace {

// Drives the counters as the stream does: each push writes a frame (plus the
// first frame's repeats), and a full window gives one output.
struct Driven {
  model::RingWindow w;
  uint64_t outputs = 0;
  std::vector<uint32_t> slots;  // slot of every frame written

  explicit Driven(uint32_t r) { w.radius = r; }

  void push() {
    slots.push_back(w.next_slot());
    w.count_push();
    for (uint32_t i = w.prefill_repeats(false); i > 0; --i) {
      slots.push_back(w.next_slot());
      w.count_repeat();
      w.grow_window();
    }
    if (w.full()) ++outputs;
  }
  // Flush steps until the owed outputs came out; returns the steps taken.
  uint64_t flush() {
    const uint64_t owed = w.flush_owed();
    uint64_t steps = 0;
    for (uint64_t delivered = 0; delivered < owed; ++steps) {
      slots.push_back(w.next_slot());
      w.count_repeat();
      w.grow_window();
      if (w.full()) {
        ++delivered;
        ++outputs;
      }
    }
    w.reset();
    return steps;
  }
};

TEST(RingWindow, FirstFrameFillsThePastOfTheWindow) {
  Driven d(2);
  d.push();
  EXPECT_EQ(d.slots, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(d.w.frame_count, 3u);
  EXPECT_EQ(d.w.window_fill, 3u);
  EXPECT_EQ(d.w.frames_total, 1u);
  EXPECT_EQ(d.w.next_slot(), 3u);

  model::RingWindow skipping{2, 0, 0, 0};
  skipping.count_push();
  EXPECT_EQ(skipping.prefill_repeats(true), 0u);
  EXPECT_EQ(skipping.window_fill, 1u);
}

TEST(RingWindow, CentreAndNeighbourSlots) {
  model::RingWindow w{2, 7, 5, 5};
  EXPECT_EQ(w.position_slot(2), 4u);  // the centre, frame 4
  std::vector<uint32_t> by_offset;
  for (int d = -2; d <= 2; ++d) by_offset.push_back(w.position_slot(2 + d));
  EXPECT_EQ(by_offset, (std::vector<uint32_t>{2, 3, 4, 0, 1}));
  EXPECT_EQ(w.previous_slot(0), 4u);

  model::RingWindow spatial{0, 9, 1, 9};
  EXPECT_EQ(spatial.next_slot(), 0u);
  EXPECT_EQ(spatial.previous_slot(0), 0u);
  EXPECT_EQ(spatial.position_slot(0), 0u);
}

TEST(RingWindow, FlushDeliversOneOutputPerPushedFrameInAll) {
  struct Case {
    uint32_t radius;
    uint32_t pushed;
    uint64_t from_pushes, from_flush, flush_steps;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0}, {0, 3, 3, 0, 0},
      {2, 0, 0, 0, 0}, {2, 1, 0, 1, 2},   // fewer frames than the radius: one silent step first
      {3, 2, 0, 2, 3}, {2, 10, 8, 2, 2},  // more: one repeat per output
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "r=" << c.radius << " pushed=" << c.pushed);
    Driven d(c.radius);
    for (uint32_t i = 0; i < c.pushed; ++i) d.push();
    EXPECT_EQ(d.outputs, c.from_pushes);
    EXPECT_EQ(d.flush(), c.flush_steps);
    EXPECT_EQ(d.outputs, c.pushed);
    EXPECT_EQ(d.outputs - c.from_pushes, c.from_flush);
    EXPECT_EQ(d.w.frame_count, 0u);
    EXPECT_EQ(d.w.window_fill, 0u);
    EXPECT_EQ(d.w.frames_total, 0u);
  }
}

// A window keyed by frame number: the slot of a frame and its count modulo
// 2r (its motion pair's slot) follow its number whatever frame the window
// restarted at, frames before the clip's start included, and a step back
// writes the newest frame's slot.
TEST(RingWindow, KeyedByFrameNumber) {
  model::RingWindow w{.radius = 2};
  for (const int64_t first : {int64_t{-2}, int64_t{1000}, int64_t{7}}) {
    w.restart(first);
    for (int64_t e = first; e < first + 5; ++e) {
      EXPECT_EQ(w.next_slot(), static_cast<uint32_t>(((e % 5) + 5) % 5)) << "frame " << e;
      EXPECT_EQ(w.count_of(e) % 4, static_cast<uint64_t>(((e % 4) + 4) % 4)) << "frame " << e;
      w.count_push();
    }
    EXPECT_TRUE(w.full());
    EXPECT_EQ(w.number_at(0), first);
    EXPECT_EQ(w.number_at(4), first + 4);
    const uint32_t newest = w.previous_slot(w.next_slot());
    w.count_retreat();
    EXPECT_EQ(w.number_at(0), first - 1);
    EXPECT_EQ(w.position_slot(0), newest);
  }
  w.reset();
  EXPECT_EQ(w.offset, 0u);
}

}  // namespace
}  // namespace lumivex::core::streams::nlmeans
