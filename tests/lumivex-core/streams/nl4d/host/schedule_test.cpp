// The NL4D submit schedule without a device: a ring of 2r + 1 slots driven
// through the planner exactly as the stream drives it, where each slot
// records the frame it holds and the pass references that added into it.
#include "streams/nl4d/schedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include "model/ring_window.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

struct Emitted {
  int frame = -1;
  std::set<int> passes;  // reference frames of the passes that fed it
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

class Simulation {
 public:
  explicit Simulation(uint32_t r) : r_(r), frames_(2 * r + 1, -1), accum_(2 * r + 1) {
    window_.radius = r;
  }

  std::optional<Emitted> push(int frame) {
    write(frame);
    window_.count_push();
    if (!window_.full()) return std::nullopt;
    uint32_t centre = 0;
    for (const streams::nl4d::PassStep& step :
         streams::nl4d::submit_passes(r_, passes_, skip_priming_)) {
      centre = run_pass(step);
    }
    if (!streams::nl4d::submit_emits(passes_, r_)) return std::nullopt;
    return emit(streams::nl4d::finished_slot(centre, r_));
  }

  // The facade's priming push: the first since a reset marks the window.
  void prime(int frame) {
    if (window_.frames_total == 0 && passes_ == 0) skip_priming_ = true;
    write(frame);
    window_.count_push();
  }

  std::vector<Emitted> flush() {
    const streams::nl4d::FlushPlan plan =
        streams::nl4d::plan_flush(r_, window_.frames_total, passes_);
    if (plan.pad) {
      while (!window_.full()) {
        write(frames_[window_.previous_slot(window_.next_slot())]);
        window_.count_repeat();
        window_.grow_window();
      }
    }
    for (const streams::nl4d::PassStep& step : plan.passes) run_pass(step);
    std::vector<Emitted> out;
    for (uint32_t p = plan.first_emitted; p < plan.first_emitted + plan.emitted; ++p) {
      out.push_back(emit(window_.position_slot(p)));
    }
    window_.reset();
    passes_ = 0;
    skip_priming_ = false;
    return out;
  }

  const std::vector<streams::nl4d::PassStep>& last_steps() const { return steps_; }
  uint64_t passes() const { return passes_; }

 private:
  void write(int frame) { frames_[window_.next_slot()] = frame; }

  uint32_t run_pass(const streams::nl4d::PassStep& step) {
    EXPECT_TRUE(window_.full()) << "the ring is full whenever a pass runs";
    steps_.push_back(step);
    const uint32_t centre = window_.position_slot(step.position);
    for (uint32_t s : streams::nl4d::cleared_slots(step.zero, centre, r_)) accum_[s].clear();
    // A pass groups patches of every frame of its window.
    for (auto& slot : accum_) slot.insert(frames_[centre]);
    ++passes_;
    return centre;
  }

  Emitted emit(uint32_t slot) { return Emitted{frames_[slot], accum_[slot]}; }

  uint32_t r_;
  model::RingWindow window_;
  std::vector<int> frames_;
  std::vector<std::set<int>> accum_;
  std::vector<streams::nl4d::PassStep> steps_;
  uint64_t passes_ = 0;
  bool skip_priming_ = false;
};

std::set<int> range(int first, int last) {
  std::set<int> out;
  for (int i = first; i <= last; ++i) out.insert(i);
  return out;
}

TEST(Nl4dSchedule, RadiusOneWorkedExample) {
  Simulation sim(1);
  EXPECT_FALSE(sim.push(0));
  EXPECT_FALSE(sim.push(1));
  // The first full window: the lead-in pass clears all three slots.
  EXPECT_EQ(sim.push(2), (Emitted{0, {0, 1}}));
  EXPECT_EQ(sim.last_steps(),
            (std::vector<streams::nl4d::PassStep>{{0, streams::nl4d::ZeroMode::AllSlots},
                                                  {1, streams::nl4d::ZeroMode::NoSlot}}));
  EXPECT_EQ(sim.push(3), (Emitted{1, {0, 1, 2}}));
  EXPECT_EQ(sim.last_steps().back(),
            (streams::nl4d::PassStep{1, streams::nl4d::ZeroMode::NewestSlot}));
  // Frame 2 was in the first window, which the lead-in pass on frame 0 fed.
  EXPECT_EQ(sim.flush(), (std::vector<Emitted>{{2, {0, 1, 2, 3}}, {3, {2, 3}}}));
  EXPECT_EQ(sim.last_steps().back(), (streams::nl4d::PassStep{2, streams::nl4d::ZeroMode::NoSlot}));
  EXPECT_EQ(sim.last_steps().size(), 4u);
}

TEST(Nl4dSchedule, FlushOfAWindowThatNeverFilled) {
  EXPECT_EQ(streams::nl4d::plan_flush(2, 3, 0),
            (streams::nl4d::FlushPlan{true,
                                      {{0, streams::nl4d::ZeroMode::AllSlots},
                                       {1, streams::nl4d::ZeroMode::NoSlot},
                                       {2, streams::nl4d::ZeroMode::NoSlot}},
                                      0,
                                      3}));
  Simulation sim(2);
  for (int f = 0; f < 3; ++f) EXPECT_FALSE(sim.push(f));
  // Padded with two copies of frame 2.
  EXPECT_EQ(sim.flush(), (std::vector<Emitted>{{0, {0, 1, 2}}, {1, {0, 1, 2}}, {2, {0, 1, 2}}}));
}

TEST(Nl4dSchedule, FlushWithNothingPushedAndASecondFlushEmitNothing) {
  EXPECT_EQ(streams::nl4d::plan_flush(2, 0, 0), streams::nl4d::FlushPlan{});
  Simulation sim(2);
  EXPECT_TRUE(sim.flush().empty());
  for (int f = 0; f < 7; ++f) sim.push(f);
  EXPECT_EQ(sim.flush().size(), 4u);
  EXPECT_TRUE(sim.flush().empty());
  EXPECT_EQ(sim.passes(), 0u);
}

TEST(Nl4dSchedule, ThePassesOfAStreamStartAgainAfterAFlush) {
  Simulation sim(2);
  for (int f = 0; f < 6; ++f) sim.push(f);
  sim.flush();
  for (int f = 10; f < 14; ++f) EXPECT_FALSE(sim.push(f));
  EXPECT_EQ(sim.push(14), (Emitted{10, range(10, 12)}));
  const auto& steps = sim.last_steps();
  EXPECT_EQ(std::vector<streams::nl4d::PassStep>(steps.end() - 3, steps.end()),
            (std::vector<streams::nl4d::PassStep>{{0, streams::nl4d::ZeroMode::AllSlots},
                                                  {1, streams::nl4d::ZeroMode::NoSlot},
                                                  {2, streams::nl4d::ZeroMode::NoSlot}}));
}

// r = 2, frames 0 to 3 primed, then 4 to 8 pushed: the skipped lead-in passes
// only fed frames before the first complete one, frame 4.
TEST(Nl4dSchedule, PrimedWindowSkipsTheLeadIn) {
  Simulation sim(2);
  for (int f = 0; f < 4; ++f) sim.prime(f);
  EXPECT_FALSE(sim.push(4));
  EXPECT_EQ(sim.last_steps(),
            (std::vector<streams::nl4d::PassStep>{{2, streams::nl4d::ZeroMode::AllSlots}}));
  EXPECT_FALSE(sim.push(5));
  EXPECT_EQ(sim.push(6), (Emitted{2, {2, 3, 4}}));
  EXPECT_EQ(sim.push(7), (Emitted{3, {2, 3, 4, 5}}));
  EXPECT_EQ(sim.push(8), (Emitted{4, range(2, 6)}));
}

// A priming push that is not the first since the reset marks nothing.
TEST(Nl4dSchedule, OnlyTheFirstPushSinceAResetPrimes) {
  Simulation sim(1);
  sim.push(0);
  sim.prime(1);
  EXPECT_EQ(sim.push(2), (Emitted{0, {0, 1}}));
}

// The frames a pass on frame c of an n-frame clip groups patches from: its
// window of 2r + 1, shifted inside the clip at its ends (all of a clip
// shorter than that).
std::set<int> pass_window(int c, int n, int r) {
  if (n < 2 * r + 1) return range(0, n - 1);
  const int first = std::clamp(c - r, 0, n - 1 - 2 * r);
  return range(first, first + 2 * r);
}

// The push during which the pass on frame c runs (the lead-in passes with
// the first full window), or the flush (n) when no push brings it.
int pass_time(int c, int n, int r) {
  if (n < 2 * r + 1 || c + r > n - 1) return n;
  return std::max(c + r, 2 * r);
}
// The push that hands frame k out, or the flush (n).
int emit_time(int k, int n, int r) { return k + 2 * r <= n - 1 ? k + 2 * r : n; }

// Every frame comes out once, in order, fed by exactly the passes whose
// window holds it and that ran before it was handed out.
TEST(Nl4dSchedule, NFramesInGiveNFramesOutFedByEveryPassOverThem) {
  for (int r : {1, 2, 4}) {
    for (int n = 1; n <= 6 * r + 3; ++n) {
      SCOPED_TRACE(testing::Message() << "r=" << r << " n=" << n);
      Simulation sim(static_cast<uint32_t>(r));
      std::vector<Emitted> out;
      for (int f = 0; f < n; ++f) {
        if (auto e = sim.push(f)) out.push_back(*e);
      }
      for (auto& e : sim.flush()) out.push_back(e);
      ASSERT_EQ(out.size(), static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) {
        std::set<int> want;
        for (int c = 0; c < n; ++c) {
          if (pass_window(c, n, r).contains(k) && pass_time(c, n, r) <= emit_time(k, n, r)) {
            want.insert(c);
          }
        }
        EXPECT_EQ(out[k].frame, k);
        EXPECT_EQ(out[k].passes, want) << "frame " << k;
      }
    }
  }
}

// Frames served by number (render) take each pass's window and each frame's
// passes from the schedule the pushes follow: the window the model above
// gives, and exactly the passes that fed the frame when the pushes handed it
// out.
TEST(Nl4dSchedule, FramesByNumberHoldThePassesTheirPushesGaveThem) {
  for (uint32_t r = 1; r <= 3; ++r) {
    for (int n = 1; n <= 16; ++n) {
      const int64_t last = n - 1;
      for (int c = 0; c < n; ++c) {
        const streams::nl4d::PassWindow w =
            streams::nl4d::pass_window(int64_t{c}, last, uint32_t{r});
        EXPECT_EQ(w.first + w.position, c);
        std::set<int> held;
        for (int64_t m = w.first; m <= std::min<int64_t>(last, w.first + 2 * r); ++m) {
          held.insert(static_cast<int>(m));
        }
        EXPECT_EQ(held, pass_window(c, n, static_cast<int>(r))) << "pass " << c << " of " << n;
      }
      for (int k = 0; k < n; ++k) {
        std::set<int> want;
        for (int c = 0; c < n; ++c) {
          const int ri = static_cast<int>(r);
          if (pass_window(c, n, ri).contains(k) && pass_time(c, n, ri) <= emit_time(k, n, ri)) {
            want.insert(c);
          }
        }
        const uint64_t mask = streams::nl4d::feeding_passes(int64_t{k}, last, uint32_t{r});
        std::set<int> got;
        for (int c = 0; c < n; ++c) {
          if (std::abs(c - k) <= 2 * static_cast<int>(r) &&
              (mask & streams::nl4d::pass_bit(int64_t{c}, int64_t{k}, uint32_t{r})) != 0) {
            got.insert(c);
          }
        }
        EXPECT_EQ(got, want) << "frame " << k << " of " << n << ", r = " << r;
      }
    }
  }
}

TEST(Nl4dSchedule, SlotsAPassClears) {
  EXPECT_EQ(streams::nl4d::cleared_slots(streams::nl4d::ZeroMode::AllSlots, 1, 1),
            (std::vector<uint32_t>{0, 1, 2}));
  // Centre slot 2r: the newest frame sits in slot r - 1.
  EXPECT_EQ(streams::nl4d::cleared_slots(streams::nl4d::ZeroMode::NewestSlot, 4, 2),
            (std::vector<uint32_t>{1}));
  EXPECT_TRUE(streams::nl4d::cleared_slots(streams::nl4d::ZeroMode::NoSlot, 0, 2).empty());
  EXPECT_EQ(streams::nl4d::finished_slot(4, 2), 2u);
}

}  // namespace
}  // namespace lumivex::core::streams::nl4d
