// The submissions of one Vulkan client: command buffers go to the device's
// shared queue with a fence from the client's pool, each under a sequence
// number, and waits on them are bounded.
//
// A wait fails when the device finishes none of the submissions it waits
// for within the runtime configuration's device_wait_timeout (time in which
// the process was stopped or the machine suspended does not count,
// backend/wait_bound.hpp), or when the device is lost (then every later wait
// on any client of the device fails at once). Fences are reset and reused,
// never created per frame once the pool has as many as the client keeps in
// flight.
//
// Owns: the client's fences. Depends on: device.hpp, fence_wait.hpp,
// in_flight.hpp. Thread safety: locked; the client's thread submits and polls
// while reads wait on other threads. No lock is held while a thread waits on
// the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "memory/in_flight.hpp"
#include "vulkan/device.hpp"

namespace lumivex::gpu::vulkan {

class Submissions {
 public:
  explicit Submissions(std::shared_ptr<const DeviceCore> core);
  ~Submissions();
  Submissions(const Submissions&) = delete;
  Submissions& operator=(const Submissions&) = delete;

  // The sequence number the next submission will get.
  uint64_t next() const;
  // Submits one command buffer; its sequence number.
  GpuResult<uint64_t> submit(VkCommandBuffer cb);
  // The highest sequence number up to which every submission has finished,
  // without blocking.
  GpuResult<uint64_t> poll();
  // Waits until submission `seq` and all before it have finished.
  GpuResult<void> wait(uint64_t seq);
  // Waits until everything submitted has finished.
  GpuResult<void> wait_all();
  // For the client's end: waits for every submission on the driver itself,
  // the device's lost flag aside (a device the driver reports lost has
  // nothing left running). Fails only when the wait times out.
  GpuResult<void> drain();

  const std::shared_ptr<const DeviceCore>& core() const { return core_; }

 private:
  GpuResult<void> lost_fault() const;
  GpuResult<void> note(VkResult r, const char* call);
  // Pops finished submissions from the front and recycles their fences.
  GpuResult<void> retire_locked();

  std::shared_ptr<const DeviceCore> core_;
  std::chrono::milliseconds timeout_;
  mutable std::mutex mutex_;
  memory::InFlight<VkFence> in_flight_;
  std::vector<VkFence> free_;
  std::vector<Owned<VkFence>> fences_;  // every fence of the pool
  uint64_t next_seq_ = 1;
};

}  // namespace lumivex::gpu::vulkan
