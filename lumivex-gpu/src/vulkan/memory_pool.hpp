// Device memory of one Vulkan device, sub-allocated from a few large blocks
// per memory type, so a buffer costs no vkAllocateMemory once its type has a
// block with room. Large requests get a block of their own, returned to the
// driver when they are freed; of the shared blocks, one empty block per type
// is kept for reuse and the others are returned.
//
// Owns: the blocks (memory and its one mapping). Depends on: handles.hpp,
// range_allocator.hpp. Thread safety: locked; buffers of several clients
// allocate and free at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "memory/range_allocator.hpp"
#include "vulkan/handles.hpp"

namespace lumivex::gpu::vulkan {

// A range of one block: where a buffer's memory is bound.
struct Allocation {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint64_t offset = 0;
  uint64_t size = 0;
  void* mapped = nullptr;  // the range's host address when its type is host-visible
  uint32_t type = 0;
  const void* block = nullptr;  // identifies the block for free()
};

class MemoryPool {
 public:
  static constexpr uint64_t kBlockBytes = 64ull << 20;

  // With `device_addresses`, every block may back buffers whose device
  // address kernels use.
  MemoryPool(const DeviceFns& fns, VkDevice device, const VkPhysicalDeviceMemoryProperties& types,
             bool device_addresses);
  ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  GpuResult<Allocation> allocate(const VkMemoryRequirements& req, uint32_t type);
  void free(const Allocation& a);

  // Blocks held now, for tests.
  size_t blocks() const;

 private:
  struct Block;
  GpuResult<Block*> new_block(uint64_t size, uint32_t type, bool dedicated);

  const DeviceFns& fns_;
  VkDevice device_;
  VkPhysicalDeviceMemoryProperties types_;
  bool device_addresses_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Block>> blocks_;
};

}  // namespace lumivex::gpu::vulkan
