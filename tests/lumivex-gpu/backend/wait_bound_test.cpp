// The bound on a wait counts time in which the process could run: a wait
// whose slices end on time runs out at the bound, a gap between two looks
// (the process stopped, the machine suspended) counts at most two slices
// however long it was, and progress restores the whole bound. Time is given
// by the test, so every case is exact.
#include "backend/wait_bound.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumivex::gpu::backend {
namespace {

using namespace std::chrono_literals;
using Clock = WaitBound::Clock;

const Clock::time_point kStart = Clock::time_point(1h);

// Looks after each slice the bound asks for, each ending `late` after it was
// due, until the bound is spent; the time this took.
Clock::duration time_to_spend(WaitBound& bound, Clock::time_point& now,
                              Clock::duration late = 0ns) {
  const Clock::time_point from = now;
  for (int looks = 0; looks < 100000; ++looks) {
    now += bound.slice() + late;
    if (bound.spent(now)) return now - from;
  }
  ADD_FAILURE() << "the bound was never spent";
  return now - from;
}

// Looks after each slice, each ending on time, for `d`; whether the bound
// was spent by then.
bool wait_on_time(WaitBound& bound, Clock::time_point& now, Clock::duration d) {
  const Clock::time_point end = now + d;
  while (now < end) {
    now = std::min(now + bound.slice(), end);
    if (bound.spent(now)) return true;
  }
  return false;
}

TEST(WaitBound, SlicesThatEndOnTimeSpendTheBoundExactly) {
  struct Case {
    std::chrono::nanoseconds bound;
    std::chrono::nanoseconds slice;
  };
  for (const Case c : {Case{5min, 100ms}, Case{2s, 100ms}, Case{400ms, 50ms}, Case{50ms, 6250us},
                       Case{4ms, 1ms}, Case{0ns, 0ns}}) {
    SCOPED_TRACE(c.bound.count());
    WaitBound bound(c.bound, kStart);
    EXPECT_EQ(bound.slice(), c.slice);
    Clock::time_point now = kStart;
    EXPECT_EQ(time_to_spend(bound, now), c.bound);
    EXPECT_EQ(bound.slice(), 0ns);
  }
}

TEST(WaitBound, AStopOfAnyLengthCountsAtMostTwoSlices) {
  for (const auto stop : {std::chrono::nanoseconds(250ms), std::chrono::nanoseconds(320s),
                          std::chrono::nanoseconds(30h)}) {
    SCOPED_TRACE(stop.count());
    WaitBound bound(5min, kStart);
    Clock::time_point now = kStart;
    ASSERT_FALSE(wait_on_time(bound, now, 1min));
    // The process stood still inside one slice.
    now += stop;
    ASSERT_FALSE(bound.spent(now));
    EXPECT_EQ(bound.counted(), 1min + 200ms);
    // The rest of the bound still runs out on time: a hung device is still
    // reported, late by no more than the stop's two slices.
    EXPECT_EQ(time_to_spend(bound, now), 5min - 1min - 200ms);
  }
}

TEST(WaitBound, AShortBoundSurvivesAStopLongerThanItself) {
  // The bound a test sets: 3 s, stopped for 8 s after 1 s of waiting.
  WaitBound bound(3s, kStart);
  Clock::time_point now = kStart;
  ASSERT_FALSE(wait_on_time(bound, now, 1s));
  ASSERT_FALSE(bound.spent(now + 8s));
  EXPECT_EQ(bound.counted(), 1s + 200ms);
}

TEST(WaitBound, WakingLateMakesTheBoundLaterNeverEarlier) {
  // Each slice ends 1 s late, as on a machine far too loaded to wake the
  // waiter: at most two slices count per look, so the bound takes longer on
  // the wall clock, and still runs out.
  WaitBound bound(10s, kStart);
  Clock::time_point now = kStart;
  const Clock::duration took = time_to_spend(bound, now, 1s);
  EXPECT_GE(took, 10s);
  EXPECT_EQ(bound.counted(), 10s);
}

TEST(WaitBound, ProgressRestoresTheWholeBound) {
  WaitBound bound(1s, kStart);
  Clock::time_point now = kStart;
  ASSERT_FALSE(wait_on_time(bound, now, 900ms));
  bound.restart(now);
  EXPECT_EQ(bound.counted(), 0ns);
  EXPECT_FALSE(wait_on_time(bound, now, 900ms));
  EXPECT_TRUE(wait_on_time(bound, now, 100ms));
}

TEST(WaitBound, AClockThatStepsBackCountsNothing) {
  WaitBound bound(1s, kStart);
  ASSERT_FALSE(bound.spent(kStart + 100ms));
  EXPECT_FALSE(bound.spent(kStart));
  EXPECT_EQ(bound.counted(), 100ms);
}

// On the real clock: a condition that comes true ends the wait at once, and
// one that never does is given up once the bound is spent.
TEST(WaitBound, AConditionWaitEndsWhenDoneOrWhenTheBoundIsSpent) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    WaitBound bound(10min);
    EXPECT_TRUE(wait_within(changed, lock, bound, [&] { return done; }));
  }
  setter.join();

  std::unique_lock lock(mutex);
  WaitBound bound(30ms);
  EXPECT_FALSE(wait_within(changed, lock, bound, [] { return false; }));
  EXPECT_GE(bound.counted(), 30ms);
}

}  // namespace
}  // namespace lumivex::gpu::backend
