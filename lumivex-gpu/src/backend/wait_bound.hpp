// The bound on a wait for the device or for a compile, counted in time the
// process could run. A process that was stopped (a terminal's Ctrl-Z, a job
// scheduler's SIGSTOP) or a machine that was suspended is not a device or a
// compiler that is stuck: every thread, the driver's and the compilers'
// included, stood still with the waiter, so the stop says nothing about
// them. A bound read on the wall clock fired at once after a stop longer
// than itself and turned a healthy run into a poisoned filter.
//
// So a wait goes in slices (at most kLongestSlice, less for a short bound)
// and looks at the clock after each: the time since the last look counts,
// but never more than two slices. A look that comes that late means the
// waiting thread could not run (nothing of ours sleeps longer than a slice
// between looks), so a stop of any length costs the bound at most two
// slices, while a wait whose slices end on time counts all of its time and
// runs out at the bound, as before. A machine too loaded to wake the waiter
// in time makes the bound later, never earlier.
//
// The clock is the steady clock, CLOCK_MONOTONIC on Linux, which stands
// still while the machine is suspended (CLOCK_BOOTTIME would run on), so a
// suspend would not count even within one slice; a stop (SIGSTOP) does run
// that clock on, hence the slices. A driver whose own waits read another
// clock at worst returns one slice early or late.
//
// Owns: WaitBound, and the condition-variable wait over it. Depends on
// nothing of the runtime. Thread safety: a bound belongs to one waiting
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumivex::gpu::backend {

class WaitBound {
 public:
  using Clock = std::chrono::steady_clock;
  // A slice of a long bound; a short bound has slices of an eighth of it
  // (no shorter than a millisecond), so it still runs out close to itself.
  static constexpr std::chrono::milliseconds kLongestSlice{100};

  explicit WaitBound(std::chrono::nanoseconds bound, Clock::time_point now = Clock::now());

  std::chrono::nanoseconds bound() const { return bound_; }
  // What was counted so far.
  std::chrono::nanoseconds counted() const { return counted_; }
  // How long the next slice of the wait may last: what is left of the
  // bound, at most a slice; zero once it is spent.
  std::chrono::nanoseconds slice() const;
  // Counts the time since the last look (at most two slices) and says
  // whether the bound is spent.
  bool spent(Clock::time_point now = Clock::now());
  // Progress was made: the whole bound again, from `now`.
  void restart(Clock::time_point now = Clock::now());

 private:
  std::chrono::nanoseconds bound_;
  std::chrono::nanoseconds longest_slice_;
  std::chrono::nanoseconds counted_{0};
  Clock::time_point last_;
};

// Waits on `changed` (with `lock` held) until `done` holds or `bound` is
// spent; whether `done` holds.
template <class Done>
bool wait_within(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                 WaitBound& bound, Done done) {
  while (!changed.wait_for(lock, bound.slice(), done)) {
    if (bound.spent()) return done();
  }
  return true;
}

}  // namespace lumivex::gpu::backend
