#include "vulkan/registry.hpp"

#include <chrono>
#include <mutex>
#include <vector>

#include "backend/process_exit.hpp"
#include "vulkan/compiler_priming.hpp"

namespace lumivex::gpu::vulkan {
namespace {

struct Entry {
  size_t index = 0;
  VulkanOptions options;
  std::weak_ptr<VulkanKernels> device;
};

// Two locks: `opening` serialises the driver calls that make an instance or
// open a device (slow, and a device's opening compiles), so two threads
// asking for one device get the same one; `mutex` guards the table alone and
// is never held across a driver call, so the process's exit, which takes it
// with the deadline of its wait, finds it free within moments.
struct Registry {
  std::mutex opening;
  std::timed_mutex mutex;
  std::weak_ptr<const Instance> instance;
  std::vector<Entry> devices;
};

// Never destroyed: clients released during exit still find it.
Registry& registry() {
  static Registry* const r = new Registry();
  return *r;
}

// What the process's exit waits for on an open device: a fence submitted
// after every submission of ours (backend/process_exit.hpp). Never
// destroyed, and the devices with it: the exit must not destroy a device
// beneath a thread still using it.
struct ExitMark {
  std::shared_ptr<VulkanKernels> device;
  VkFence fence = VK_NULL_HANDLE;  // none when it could not be made
};

std::vector<ExitMark>& exit_marks() {
  static auto* const marks = new std::vector<ExitMark>();
  return *marks;
}

// Whether every open device was marked: a lock not had by the deadline
// leaves a device unmarked, which counts as one still busy.
bool all_marked = true;

// A fence on an empty submission signals once everything submitted to the
// queue before it has finished. The gate is closed, and submissions check it
// under the queue's lock, so none follows the mark. Each lock is taken with
// the exit's deadline: a thread holding one past it (a submission the driver
// blocks) leaves the device unmarked.
void mark_devices(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<VulkanKernels>> open;
  {
    Registry& r = registry();
    std::unique_lock lock(r.mutex, deadline);
    if (!lock.owns_lock()) {
      all_marked = false;
      return;
    }
    for (const Entry& e : r.devices) {
      if (auto device = e.device.lock()) open.push_back(std::move(device));
    }
  }
  for (auto& device : open) {
    const DeviceCore& core = *device->core();
    // A lost device runs nothing any more.
    if (core.lost.load()) continue;
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    if (core.fns.vkCreateFence(core.dev(), &info, nullptr, &fence) != VK_SUCCESS) {
      fence = VK_NULL_HANDLE;
    } else {
      std::unique_lock queue(core.queue_mutex, deadline);
      if (!queue.owns_lock() ||
          core.fns.vkQueueSubmit(core.queue, 0, nullptr, fence) != VK_SUCCESS) {
        // Never signalled: waited for as a device still busy. Not
        // destroyed: the driver may hold it when the submit failed midway.
        fence = VK_NULL_HANDLE;
      }
    }
    exit_marks().push_back(ExitMark{.device = std::move(device), .fence = fence});
  }
}

bool devices_finished(std::chrono::steady_clock::time_point deadline) {
  if (!all_marked) return false;
  for (const ExitMark& mark : exit_marks()) {
    if (mark.fence == VK_NULL_HANDLE) return false;
    const DeviceCore& core = *mark.device->core();
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    const VkResult r = core.fns.vkWaitForFences(core.dev(), 1, &mark.fence, VK_TRUE,
                                                static_cast<uint64_t>(left > 0 ? left : 0));
    // A device lost on the way has nothing left running either.
    if (r != VK_SUCCESS && r != VK_ERROR_DEVICE_LOST) return false;
  }
  return true;
}

// Once per process, before the first instance: the driver is loaded with it.
void hook_exit() {
  static const bool hooked =
      (backend::add_exit_hook({.close = &mark_devices, .finished = &devices_finished}), true);
  (void)hooked;
}

// With r.opening held.
GpuResult<std::shared_ptr<const Instance>> instance_opening(Registry& r) {
  {
    std::lock_guard lock(r.mutex);
    if (auto live = r.instance.lock()) return live;
  }
  hook_exit();
  // The loader loads the driver, and its compiler with it, whose
  // constructors register statics after the handler; the handler is
  // registered again after them.
  auto created = [] {
    const backend::DriverStaticsInMaking loading;
    return create_instance_with_devices();
  }();
  if (!created) return std::unexpected(created.error());
  std::lock_guard lock(r.mutex);
  r.instance = *created;
  r.devices.clear();  // devices of an instance that is gone are gone too
  return created;
}

}  // namespace

GpuResult<std::shared_ptr<const Instance>> shared_instance() {
  Registry& r = registry();
  std::lock_guard opening(r.opening);
  return instance_opening(r);
}

GpuResult<std::shared_ptr<VulkanKernels>> shared_device(DeviceSelector selector,
                                                        const VulkanOptions& given) {
  Registry& r = registry();
  std::lock_guard opening(r.opening);
  auto instance = instance_opening(r);
  if (!instance) return std::unexpected(instance.error());
  auto chosen = select_device((*instance)->devices, selector);
  if (!chosen) return std::unexpected(chosen.error());
  // A driver that runs its one queue on one thread, which also compiles
  // every pipeline at its first dispatch (lavapipe), gives a queue asked for
  // beyond the first a logical device of its own, with its own thread. A
  // GPU's driver compiles on the threads that create pipelines, so one device
  // serves every number.
  VulkanOptions options = given;
  options.queue = (*instance)->devices[*chosen].props.traits.one_queue_thread ? selector.queue : 0;
  // Released after the lock: the last reference to a lost device destroys
  // it, a driver call the table's lock must not be held across.
  std::vector<std::shared_ptr<VulkanKernels>> passed_over;
  {
    std::lock_guard lock(r.mutex);
    std::erase_if(r.devices, [](const Entry& e) { return e.device.expired(); });
    for (const Entry& e : r.devices) {
      if (e.index != *chosen || !(e.options == options)) continue;
      auto device = e.device.lock();
      if (device && !device->core()->lost.load()) return device;
      if (device) passed_over.push_back(std::move(device));
    }
  }
  // A driver makes statics of its own when it opens a device (lavapipe
  // two), and may load more of itself.
  auto core = [&] {
    const backend::DriverStaticsInMaking opening;
    return open_device(*instance, *chosen, options);
  }();
  if (!core) return std::unexpected(core.error());
  // The compiler's lazy statics made now, where that helps, and the exit
  // handler registered again after them (compiler_priming.hpp).
  (void)prime_driver_compiler(**core);
  auto device = VulkanKernels::create(std::move(*core));
  if (!device) return std::unexpected(device.error());
  std::lock_guard lock(r.mutex);
  std::erase_if(r.devices,
                [&](const Entry& e) { return e.index == *chosen && e.options == options; });
  r.devices.push_back(Entry{.index = *chosen, .options = options, .device = *device});
  return device;
}

void simulate_device_loss() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const Entry& e : r.devices) {
    if (auto device = e.device.lock()) device->core()->lost.store(true);
  }
}

}  // namespace lumivex::gpu::vulkan
