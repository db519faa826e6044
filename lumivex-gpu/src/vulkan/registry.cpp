#include "vulkan/registry.hpp"

#include <mutex>
#include <vector>

namespace lumivex::gpu::vulkan {
namespace {

struct Entry {
  size_t index = 0;
  VulkanOptions options;
  std::weak_ptr<VulkanKernels> device;
};

struct Registry {
  std::mutex mutex;
  std::weak_ptr<const Instance> instance;
  std::vector<Entry> devices;
};

// Never destroyed: clients released during exit still find it.
Registry& registry() {
  static Registry* const r = new Registry();
  return *r;
}

GpuResult<std::shared_ptr<const Instance>> instance_locked(Registry& r) {
  if (auto live = r.instance.lock()) return live;
  auto created = create_instance_with_devices();
  if (!created) return std::unexpected(created.error());
  r.instance = *created;
  r.devices.clear();  // devices of an instance that is gone are gone too
  return created;
}

}  // namespace

GpuResult<std::shared_ptr<const Instance>> shared_instance() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return instance_locked(r);
}

GpuResult<std::shared_ptr<VulkanKernels>> shared_device(DeviceSelector selector,
                                                        const VulkanOptions& options) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto instance = instance_locked(r);
  if (!instance) return std::unexpected(instance.error());
  auto chosen = select_device((*instance)->devices, selector);
  if (!chosen) return std::unexpected(chosen.error());

  std::erase_if(r.devices, [](const Entry& e) { return e.device.expired(); });
  for (const Entry& e : r.devices) {
    if (e.index != *chosen || !(e.options == options)) continue;
    auto device = e.device.lock();
    if (device && !device->core()->lost.load()) return device;
  }
  auto core = open_device(*instance, *chosen, options);
  if (!core) return std::unexpected(core.error());
  auto device = VulkanKernels::create(std::move(*core));
  if (!device) return std::unexpected(device.error());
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
