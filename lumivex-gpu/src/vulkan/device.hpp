// The Vulkan instance and device of one client: creation (with the
// validation layer when asked), device enumeration and selection, and the
// properties the front end checks against.
//
// Owns: DeviceCore, the count of devices alive (DeviceLife) and the
// functions that build them. Depends on: api.hpp, handles.hpp, types.hpp.
// Thread safety: a DeviceCore is immutable once built and shared (by
// shared_ptr) by the client, its buffers and its pending reads; the queue is
// used by the client's thread only; the count is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "vulkan/api.hpp"
#include "vulkan/handles.hpp"
#include "vulkan/memory_pool.hpp"

namespace lumivex::gpu::vulkan {

// Back-end choices that tests use to exercise the paths a discrete GPU takes
// on a device that would not take them by itself.
struct VulkanOptions {
  // Bind through descriptor sets from a pool even when push descriptors exist.
  bool force_descriptor_pool = false;
  // Keep buffers unmapped and move data through staging buffers even when
  // device memory is host-visible.
  bool force_staging = false;
  // Launches recorded before a batch is submitted without waiting.
  uint32_t max_batch_launches = 4096;
  // For measuring the barrier's cost only: without it launches may overlap
  // and read each other's half-written results.
  bool barrier_between_commands = true;
  // Report at most this storage-buffer range (bytes; 0 keeps the device's
  // own), so that bindings the device would serve take the path of bindings
  // past its range, buffers reached by address.
  uint64_t max_storage_range = 0;
  // Take at most this many texels in a binding read as texels (0 keeps the
  // device's own), so that a description's texel reads take the path of a
  // device whose texel buffers are smaller than its storage buffers.
  uint64_t max_texel_elements = 0;
  // Which logical device of the CPU adapter (DeviceSelector::queue): each
  // number is a device of its own, with a queue and a queue thread of its
  // own.
  uint32_t queue = 0;

  friend bool operator==(const VulkanOptions&, const VulkanOptions&) = default;
};

struct PhysicalDevice {
  VkPhysicalDevice handle = VK_NULL_HANDLE;
  uint32_t api_version = 0;
  uint32_t max_group_size[3] = {0, 0, 0};  // per axis, which DeviceProps does not carry
  // What a pipeline cache's header must name for this device to accept it.
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint8_t cache_uuid[VK_UUID_SIZE] = {};
  // VK_KHR_buffer_device_address with its feature: enabled on the device,
  // and props.max_address_range is set.
  bool buffer_addresses = false;
  // A binding read as texels (KernelSpec's BufferParam::texels): its offset's
  // alignment and its most elements.
  uint64_t texel_offset_alignment = 1;
  uint64_t max_texel_elements = 0;
  DeviceProps props;
};

// The process's Vulkan instance and its physical devices, shared by every
// device opened from it.
struct Instance {
  InstanceOwner owner;
  std::vector<PhysicalDevice> devices;  // in enumeration order
};

// Counts a device from its making until its owner is wholly destroyed: the
// owner's first member, so gone after the VkDevice and, where the owner held
// the last reference, the instance. A check of the objects the validation
// layer found alive at their destruction waits for the count to be 0, since
// the last holder may be a thread of the runtime.
class DeviceLife {
 public:
  DeviceLife();
  DeviceLife(const DeviceLife&) = delete;
  DeviceLife& operator=(const DeviceLife&) = delete;
  ~DeviceLife();
  // Devices made and not yet wholly destroyed in this process.
  static size_t alive();
};

// A logical device with one compute queue, shared by every client of the
// process on that physical device (with the same options).
class DeviceCore {
 public:
  DeviceLife life;                           // first: destroyed last
  std::shared_ptr<const Instance> instance;  // released after the device
  PhysicalDevice physical;
  VkPhysicalDeviceMemoryProperties memory{};
  DeviceOwner device;
  DeviceFns fns;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  bool push_descriptor = false;
  uint32_t max_push_descriptors = 0;
  VulkanOptions options;
  // Released before the device. Locks itself.
  std::unique_ptr<MemoryPool> memory_pool;
  // Submissions of several clients to the one queue, which Vulkan requires
  // to be externally synchronised.
  // Timed: the process's exit takes it with the deadline of its wait.
  mutable std::timed_mutex queue_mutex;
  // Set when a client saw the device lost (or a test simulates it): every
  // later wait on the device fails at once, and no new client is given it.
  mutable std::atomic<bool> lost{false};

  VkDevice dev() const { return device.get(); }
};

// Creates an instance; with LUMIVEX_VK_VALIDATION=1 in the environment it
// enables the Khronos validation layer and a messenger that records into
// vulkan_debug, and fails when the layer is missing.
GpuResult<InstanceOwner> create_instance();

// An instance with its devices enumerated.
GpuResult<std::shared_ptr<const Instance>> create_instance_with_devices();

// Devices in enumeration order with their properties.
GpuResult<std::vector<PhysicalDevice>> enumerate_devices(const InstanceOwner& instance);

// Index into `devices` of the device the selector names, or NoDevice with a
// message naming the selector and how many devices of that kind exist.
GpuResult<size_t> select_device(const std::vector<PhysicalDevice>& devices,
                                DeviceSelector selector);

// Opens the instance's device number `index` with one compute queue.
GpuResult<std::shared_ptr<DeviceCore>> open_device(std::shared_ptr<const Instance> instance,
                                                   size_t index, const VulkanOptions& options);

}  // namespace lumivex::gpu::vulkan
