// Buffers and their memory: device buffers that kernels bind, and host-visible
// staging buffers for uploads and read-backs. The memory is a range of one of
// the device pool's blocks (memory_pool.hpp).
//
// Owns: Memory (a buffer and its range) and VulkanBuffer, the back end's
// BufferImpl. Depends on: device.hpp. Thread safety: a buffer may be released
// on any thread; its contents are touched only by the client's thread or, for
// a staging buffer, by the one reader of a read-back after its fence
// signalled.
#pragma once

#include <memory>

#include "backend/backend.hpp"
#include "vulkan/device.hpp"
#include "vulkan/memory_pool.hpp"

namespace lumivex::gpu::vulkan {

enum class MemoryUse : uint8_t {
  Device,    // bound by kernels; device-local where the device has such memory
  Upload,    // host writes, the device copies out
  Readback,  // the device copies in, the host reads
};

// One VkBuffer bound to a range of the device's memory pool, which gets the
// range back when the buffer goes. `mapped` is set for staging buffers and for
// device buffers whose memory the host can see (unless the options force
// staging).
class Memory {
 public:
  Memory() = default;
  Memory(Memory&& o) noexcept;
  Memory& operator=(Memory&& o) noexcept;
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  ~Memory();

  Owned<VkBuffer> buffer;
  Allocation range;
  MemoryPool* pool = nullptr;
  void* mapped = nullptr;
  // Size of the VkBuffer: the request rounded up to 4, with the room of a
  // buffer read as texels where the driver keys variants by its kind
  // (texel_class.hpp).
  uint64_t bytes = 0;
  // Where kernels reach a device buffer by address; 0 for staging buffers and
  // on devices without buffer addresses.
  VkDeviceAddress address = 0;

 private:
  void release();
};

GpuResult<Memory> create_memory(const DeviceCore& core, uint64_t size, MemoryUse use);

// A buffer of this back end. It keeps the device alive while it exists.
class VulkanBuffer final : public backend::BufferImpl {
 public:
  VulkanBuffer(std::shared_ptr<const DeviceCore> core, Memory memory, uint64_t size)
      : core_(std::move(core)), memory_(std::move(memory)), size_(size) {}
  uint64_t size() const override { return size_; }

  const DeviceCore* core() const { return core_.get(); }
  VkBuffer handle() const { return memory_.buffer.get(); }
  uint64_t handle_bytes() const { return memory_.bytes; }  // the VkBuffer's size
  void* mapped() const { return memory_.mapped; }
  VkDeviceAddress address() const { return memory_.address; }

 private:
  std::shared_ptr<const DeviceCore> core_;  // first: released after the memory
  Memory memory_;
  uint64_t size_;
};

}  // namespace lumivex::gpu::vulkan
