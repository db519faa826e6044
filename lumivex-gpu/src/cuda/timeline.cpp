/*
 * Numbers points on a CUDA stream by recording events there, and later asks those events how far
 * the device has got. mark() takes an event from the free list, records it and puts it in flight;
 * poll() and wait() retire signalled events, which go back to that list. One mutex guards the
 * lists and the counter, but wait() drops it while polling and holds its entry in place through a
 * waiter count.
 */
#include "cuda/timeline.hpp"

#include <string>
#include <thread>

#include "backend/counters.hpp"
#include "backend/wait_bound.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::cuda {

Timeline::Timeline(std::shared_ptr<Context> ctx, CUstream stream)
    : ctx_(std::move(ctx)), stream_(stream), timeout_(runtime_config().device_wait_timeout) {}

// Reading reserves nothing: the number stays the same until a mark() succeeds.
uint64_t Timeline::next() const {
  std::lock_guard lock(mutex_);
  return next_seq_;
}

GpuResult<uint64_t> Timeline::mark() {
  std::lock_guard lock(mutex_);
  const DriverApi& api = ctx_->api();
  ContextScope scope(*ctx_);
  if (auto ok = scope.status(); !ok) return std::unexpected(ok.error());
  if (free_.empty()) {
    CUevent event = nullptr;
    if (auto ok = check(api, api.cuEventCreate(&event, kEventDisableTiming), "cuEventCreate");
        !ok) {
      return std::unexpected(ok.error());
    }
    backend::counters(Backend::Cuda).sync_objects.fetch_add(1);
    // `events_` takes ownership, while `free_` and the in-flight entries hold bare handles to the
    // same event.
    events_.emplace_back(ctx_, event);
    free_.push_back(event);
  }
  const CUevent event = free_.back();
  if (auto ok = check(api, api.cuEventRecord(event, stream_), "cuEventRecord"); !ok) {
    return std::unexpected(ok.error());
  }
  // Popped only after the record succeeded, so a failure leaves the event in the pool and the
  // sequence number unused.
  free_.pop_back();
  in_flight_.push(next_seq_, event);
  return next_seq_++;
}

// The caller holds `mutex_`. With marks 1 and 2 signalled and 3 pending, the scan stops at 3 and
// the completed mark becomes 2.
GpuResult<void> Timeline::retire_locked() {
  const DriverApi& api = ctx_->api();
  ContextScope scope(*ctx_);
  return in_flight_.retire(
      [&](CUevent event) -> GpuResult<bool> {
        const CUresult r = api.cuEventQuery(event);
        // Not ready is an ordinary answer here, so it is sorted out before check() can turn it
        // into a fault.
        if (r == kCudaErrorNotReady) return false;
        if (auto ok = check(api, r, "cuEventQuery"); !ok) return std::unexpected(ok.error());
        return true;
      },
      [&](CUevent event) { free_.push_back(event); });
}

GpuResult<uint64_t> Timeline::poll() {
  std::lock_guard lock(mutex_);
  if (auto ok = retire_locked(); !ok) return std::unexpected(ok.error());
  return in_flight_.completed();
}

GpuResult<void> Timeline::wait(uint64_t seq) {
  memory::InFlight<CUevent>::Entry* entry = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (auto ok = retire_locked(); !ok) return ok;
    if (seq <= in_flight_.completed()) return {};
    entry = in_flight_.find(seq);
    if (entry == nullptr) return {};  // `seq` was never marked
    // Counted under the lock, so no retire can pop the entry. The pointer survives unlocking
    // because a deque keeps references valid while other entries are pushed or popped at its ends.
    ++entry->waiters;
  }
  // Polled, not synchronised: the driver's own wait cannot be bounded. The
  // pauses are slices of the bound, so a stop of the process does not count
  // (backend/wait_bound.hpp).
  const DriverApi& api = ctx_->api();
  backend::WaitBound bound(timeout_);
  auto pause = std::chrono::microseconds(20);
  CUresult r;
  for (;;) {
    {
      ContextScope scope(*ctx_);
      r = api.cuEventQuery(entry->handle);
    }
    // The bound is tested after the query, so a mark that has signalled succeeds even when the
    // time is already spent.
    if (r != kCudaErrorNotReady || bound.spent()) break;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, bound.slice()));
    // The pause doubles from 20 to 1280 microseconds and then stays at 2000: short waits end
    // quickly and long ones cost little processor time.
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  std::lock_guard lock(mutex_);
  // Undone before any return below, since an entry with a waiter left would block the queue's
  // front.
  --entry->waiters;
  if (r == kCudaErrorNotReady) {
    return fault(GpuFault::Kind::Device, "the CUDA device did not finish the work waited for in " +
                                             std::to_string(timeout_.count()) +
                                             " ms: it is hung or far too slow");
  }
  if (auto ok = check(api, r, "cuEventQuery"); !ok) return ok;
  // Spares the retire a second query of this event; marks before it are still asked in order.
  entry->done = true;
  return retire_locked();
}

}  // namespace lumivex::gpu::cuda
