// The progress of one CUDA client's stream: marks recorded on it with events
// from the client's pool, each under a sequence number, and bounded waits on
// them. Work queued before a mark belongs to it; the resources that work
// uses are released once the mark's event has signalled.
//
// A wait polls its event and fails when it has not signalled within the
// runtime configuration's device_wait_timeout (time in which the process was
// stopped or the machine suspended does not count, backend/wait_bound.hpp),
// or when the driver reports a failure (a lost device, a kernel fault): a
// hung device becomes an error, never a frozen host thread. Events are
// reused, never created per frame once the pool has as many as the client
// keeps in flight.
//
// Owns: the client's events. Depends on: driver.hpp, in_flight.hpp,
// backend/wait_bound.hpp. Thread safety: locked; the client's thread marks
// and polls while reads wait on other threads. No lock is held while a
// thread waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cuda/driver.hpp"
#include "memory/in_flight.hpp"

namespace lumivex::gpu::cuda {

class Timeline {
 public:
  Timeline(std::shared_ptr<Context> ctx, CUstream stream);
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  // The sequence number the next mark will get.
  uint64_t next() const;
  // Records a mark after everything queued so far; its sequence number.
  GpuResult<uint64_t> mark();
  // The highest sequence number whose mark, and every one before it, has
  // signalled; never blocks.
  GpuResult<uint64_t> poll();
  // Waits until mark `seq` has signalled.
  GpuResult<void> wait(uint64_t seq);

 private:
  // Pops signalled marks from the front and recycles their events.
  GpuResult<void> retire_locked();

  std::shared_ptr<Context> ctx_;
  CUstream stream_;  // the client's; only mark() uses it, on the client's thread
  std::chrono::milliseconds timeout_;
  mutable std::mutex mutex_;
  memory::InFlight<CUevent> in_flight_;
  std::vector<CUevent> free_;
  std::vector<Event> events_;  // every event of the pool
  uint64_t next_seq_ = 1;
};

}  // namespace lumivex::gpu::cuda
