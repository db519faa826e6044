// Submissions in flight under sequence numbers, oldest first, each with the
// sync object that tells when it has finished (a Vulkan fence, a CUDA
// event). Both back ends track their work this way; each asks its own driver
// whether a sync object has signalled and recycles it into its own pool.
//
// An entry that a thread is waiting on stays until that thread has let go
// of it, so its sync object is never recycled under a wait.
//
// Owns: the bookkeeping only. Depends on: types.hpp. Thread safety: none;
// the owner locks.
#pragma once

#include <cstdint>
#include <deque>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::memory {

template <class Handle>
class InFlight {
 public:
  struct Entry {
    uint64_t seq = 0;
    Handle handle{};
    int waiters = 0;
    bool done = false;
  };

  void push(uint64_t seq, Handle handle) {
    entries_.push_back(Entry{.seq = seq, .handle = handle});
  }

  // Asks `finished(handle)` (a GpuResult<bool>) about the unfinished
  // entries, oldest first, up to the first that has not finished; then gives
  // the handles of finished entries nobody waits on to `recycle`.
  template <class Finished, class Recycle>
  GpuResult<void> retire(Finished&& finished, Recycle&& recycle) {
    for (Entry& e : entries_) {
      if (e.done) continue;
      auto f = finished(e.handle);
      if (!f) return std::unexpected(f.error());
      if (!*f) break;
      e.done = true;
    }
    while (!entries_.empty() && entries_.front().done && entries_.front().waiters == 0) {
      completed_ = entries_.front().seq;
      recycle(entries_.front().handle);
      entries_.pop_front();
    }
    // A finished entry kept for its waiters still counts as finished.
    for (const Entry& e : entries_) {
      if (!e.done) break;
      completed_ = e.seq;
    }
    return {};
  }

  // Every entry up to this sequence number has finished.
  uint64_t completed() const { return completed_; }

  // The oldest unfinished entry, or none. Entries are popped only when no
  // thread waits on them, so a waiter's pointer stays valid.
  Entry* oldest_unfinished() {
    for (Entry& e : entries_) {
      if (!e.done) return &e;
    }
    return nullptr;
  }
  Entry* find(uint64_t seq) {
    for (Entry& e : entries_) {
      if (e.seq == seq) return &e;
    }
    return nullptr;
  }
  template <class F>
  void for_each_unfinished(F&& f) const {
    for (const Entry& e : entries_) {
      if (!e.done) f(e.handle);
    }
  }

 private:
  std::deque<Entry> entries_;
  uint64_t completed_ = 0;
};

}  // namespace lumivex::gpu::memory
