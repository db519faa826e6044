/*
 * Numbers command buffers from 1 as they go to the queue and learns of their end through fences.
 * submit takes a fence from free_ and in_flight_ pairs it with the number; retire_locked later
 * resets it and puts it back, so one fence serves many submissions in turn. poll and wait both
 * retire before they read the completed number. The client's mutex is taken before the queue's,
 * and wait and drain let go of it while they block on fences.
 */
#include "vulkan/submissions.hpp"

#include <string>

#include "backend/counters.hpp"
#include "backend/process_exit.hpp"
#include "lumivex/gpu/config.hpp"
#include "vulkan/check.hpp"
#include "vulkan/fence_wait.hpp"

namespace lumivex::gpu::vulkan {

Submissions::Submissions(std::shared_ptr<const DeviceCore> core)
    : core_(std::move(core)), timeout_(runtime_config().device_wait_timeout) {}

Submissions::~Submissions() = default;

uint64_t Submissions::next() const {
  std::lock_guard lock(mutex_);
  return next_seq_;
}

GpuResult<void> Submissions::lost_fault() const {
  return fault(GpuFault::Kind::Device, "the Vulkan device " + core_->physical.props.name +
                                           " was lost (VK_ERROR_DEVICE_LOST)");
}

// The flag belongs to the shared device, so setting it makes submit, poll and wait of its other
// clients fail at their next check too.
GpuResult<void> Submissions::note(VkResult r, const char* call) {
  if (r == VK_ERROR_DEVICE_LOST) {
    core_->lost.store(true);
    return lost_fault();
  }
  return check(r, call);
}

GpuResult<uint64_t> Submissions::submit(VkCommandBuffer cb) {
  std::lock_guard lock(mutex_);
  if (core_->lost.load()) return std::unexpected(lost_fault().error());
  const DeviceFns& f = core_->fns;
  if (free_.empty()) {
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    LMX_VK_TRY(f, vkCreateFence, core_->dev(), &info, nullptr, &fence);
    backend::counters(Backend::Vulkan).sync_objects.fetch_add(1);
    fences_.emplace_back(&f, core_->dev(), fence);
    free_.push_back(fence);
  }
  // The fence stays in free_ until the submit has succeeded, so a return on the way there leaves
  // it in the pool and uses up no sequence number.
  const VkFence fence = free_.back();
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &cb;
  VkResult r;
  {
    std::lock_guard queue(core_->queue_mutex);
    // Checked under the queue's lock: the exit marks the end of the queue
    // under it after closing the gate, so nothing of ours follows the mark.
    if (backend::exiting()) {
      return std::unexpected(backend::exiting_fault(GpuFault::Kind::Device, "a submission"));
    }
    r = f.vkQueueSubmit(core_->queue, 1, &info, fence);
  }
  if (auto ok = note(r, "vkQueueSubmit"); !ok) return std::unexpected(ok.error());
  free_.pop_back();
  in_flight_.push(next_seq_, fence);
  return next_seq_++;
}

GpuResult<void> Submissions::retire_locked() {
  const DeviceFns& f = core_->fns;
  return in_flight_.retire(
      [&](VkFence fence) -> GpuResult<bool> {
        // VK_NOT_READY is an answer and not a failure, so it is sorted out before note sees the
        // result.
        const VkResult r = f.vkGetFenceStatus(core_->dev(), fence);
        if (r == VK_NOT_READY) return false;
        if (auto ok = note(r, "vkGetFenceStatus"); !ok) return std::unexpected(ok.error());
        return true;
      },
      [&](VkFence fence) {
        // A fence that cannot be reset is not reused.
        if (f.vkResetFences(core_->dev(), 1, &fence) == VK_SUCCESS) free_.push_back(fence);
      });
}

GpuResult<uint64_t> Submissions::poll() {
  std::lock_guard lock(mutex_);
  if (core_->lost.load()) return std::unexpected(lost_fault().error());
  if (auto ok = retire_locked(); !ok) return std::unexpected(ok.error());
  return in_flight_.completed();
}

GpuResult<void> Submissions::wait(uint64_t seq) {
  for (;;) {
    memory::InFlight<VkFence>::Entry* entry = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (core_->lost.load()) return lost_fault();
      if (auto ok = retire_locked(); !ok) return ok;
      if (seq <= in_flight_.completed()) return {};
      // The oldest unfinished submission: the device must finish it next.
      entry = in_flight_.oldest_unfinished();
      if (entry == nullptr) return {};  // `seq` was never submitted
      // Counts this thread while it uses the entry outside the lock; taken back below before any
      // return.
      ++entry->waiters;
    }
    const VkFence fence = entry->handle;
    // A new bound each round: the timeout limits the wait for the oldest submission, not for
    // `seq`. With three unfinished and a timeout of 1000 ms, the whole call may last nearly 3000
    // ms without failing.
    backend::WaitBound bound(timeout_);
    const VkResult r = wait_fences(*core_, 1, &fence, bound);
    std::lock_guard lock(mutex_);
    --entry->waiters;
    if (r == VK_TIMEOUT) {
      return fault(GpuFault::Kind::Device,
                   "the Vulkan device " + core_->physical.props.name + " finished no work for " +
                       std::to_string(timeout_.count()) + " ms: it is hung or far too slow");
    }
    if (auto ok = note(r, "vkWaitForFences"); !ok) return ok;
    entry->done = true;
  }
}

GpuResult<void> Submissions::wait_all() {
  uint64_t last;
  {
    std::lock_guard lock(mutex_);
    // Submissions made after this reading are not waited for. After three submits next_seq_ is 4,
    // so the wait is for 3.
    last = next_seq_ - 1;
  }
  return wait(last);
}

}  // namespace lumivex::gpu::vulkan

namespace lumivex::gpu::vulkan {

// Copies the handles under the lock and waits without it, with one bound for all the fences
// together. It retires nothing, so no fence returns to the pool here.
GpuResult<void> Submissions::drain() {
  std::vector<VkFence> pending;
  {
    std::lock_guard lock(mutex_);
    in_flight_.for_each_unfinished([&](VkFence fence) { pending.push_back(fence); });
  }
  if (pending.empty()) return {};
  backend::WaitBound bound(timeout_);
  const VkResult r =
      wait_fences(*core_, static_cast<uint32_t>(pending.size()), pending.data(), bound);
  if (r == VK_SUCCESS || r == VK_ERROR_DEVICE_LOST) return {};
  return check(r, "vkWaitForFences");
}

}  // namespace lumivex::gpu::vulkan
