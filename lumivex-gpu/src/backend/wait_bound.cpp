/*
 * Charges a wait's bound with the time between calls to spent(), each gap capped, so one long
 * stall cannot use up a long bound.
 */
#include "backend/wait_bound.hpp"

#include <algorithm>

namespace lumivex::gpu::backend {

using std::chrono::nanoseconds;

WaitBound::WaitBound(nanoseconds bound, Clock::time_point now)
    : bound_(std::max(bound, nanoseconds(0))),
      longest_slice_(
          std::clamp<nanoseconds>(bound_ / 8, std::chrono::milliseconds(1), kLongestSlice)),
      last_(now) {}

nanoseconds WaitBound::slice() const {
  // Zero once the bound is used up.
  return std::clamp(bound_ - counted_, nanoseconds(0), longest_slice_);
}

bool WaitBound::spent(Clock::time_point now) {
  const nanoseconds gap = std::max(now - last_, Clock::duration(0));
  // A 4 ms bound gives 1 ms slices, so a 50 ms gap counts as 2 ms.
  counted_ += std::min<nanoseconds>(gap, 2 * longest_slice_);
  last_ = now;
  return counted_ >= bound_;
}

void WaitBound::restart(Clock::time_point now) {
  counted_ = nanoseconds(0);
  last_ = now;
}

}  // namespace lumivex::gpu::backend
