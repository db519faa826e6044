/*
 * Carves buffer memory out of larger device allocations, with one mutex held over each request and
 * each release. A request is matched to a block by memory type and size, new_block supplies one
 * when nothing fits, and the Allocation handed out carries the block's address, by which free()
 * finds it again. new_block takes no lock itself, so it must run with the mutex held.
 */
#include "vulkan/memory_pool.hpp"

#include <algorithm>
#include <string>

#include "backend/counters.hpp"
#include "vulkan/check.hpp"

namespace lumivex::gpu::vulkan {

struct MemoryPool::Block {
  Owned<VkDeviceMemory> memory;
  void* mapped = nullptr;
  uint32_t type = 0;
  bool dedicated = false;
  memory::RangeAllocator ranges;
  explicit Block(uint64_t size) : ranges(size) {}
};

// Keeps a reference to `fns`, which must outlive the pool because blocks free their memory through
// it; the memory properties are copied.
MemoryPool::MemoryPool(const DeviceFns& fns, VkDevice device,
                       const VkPhysicalDeviceMemoryProperties& types, bool device_addresses)
    : fns_(fns), device_(device), types_(types), device_addresses_(device_addresses) {}

MemoryPool::~MemoryPool() = default;

GpuResult<MemoryPool::Block*> MemoryPool::new_block(uint64_t size, uint32_t type, bool dedicated) {
  VkMemoryAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  info.allocationSize = size;
  info.memoryTypeIndex = type;
  VkMemoryAllocateFlagsInfo flags{};
  flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
  flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT_KHR;
  if (device_addresses_) info.pNext = &flags;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (auto ok = check(fns_.vkAllocateMemory(device_, &info, nullptr, &memory), "vkAllocateMemory");
      !ok) {
    return std::unexpected(
        ok.error().context("allocating " + std::to_string(size) + " bytes of device memory"));
  }
  backend::counters(Backend::Vulkan).memory_blocks.fetch_add(1);
  auto block = std::make_unique<Block>(size);
  // Owned before the mapping below, so a failed vkMapMemory frees the memory on return.
  block->memory = Owned<VkDeviceMemory>(&fns_, device_, memory);
  block->type = type;
  block->dedicated = dedicated;
  if ((types_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0) {
    // Mapped once for the block's life; freeing the memory unmaps it.
    LMX_VK_TRY(fns_, vkMapMemory, device_, memory, 0, VK_WHOLE_SIZE, 0, &block->mapped);
  }
  // The vector holds pointers, so a Block keeps its address when the vector grows;
  // Allocation::block relies on that.
  blocks_.push_back(std::move(block));
  return blocks_.back().get();
}

GpuResult<Allocation> MemoryPool::allocate(const VkMemoryRequirements& req, uint32_t type) {
  std::lock_guard lock(mutex_);
  const uint64_t alignment = std::max<uint64_t>(req.alignment, 1);
  Block* chosen = nullptr;
  std::optional<uint64_t> offset;
  // With 64 MiB blocks the limit is 32 MiB: a request of exactly that gets its own block, one byte
  // less shares.
  if (req.size >= kBlockBytes / 2) {
    auto b = new_block(req.size, type, true);
    if (!b) return std::unexpected(b.error());
    chosen = *b;
    offset = chosen->ranges.allocate(req.size, alignment);
  } else {
    for (auto& b : blocks_) {
      // A dedicated block is sized for one buffer and goes back to the driver with it, so it takes
      // no others.
      if (b->type != type || b->dedicated) continue;
      offset = b->ranges.allocate(req.size, alignment);
      if (offset) {
        chosen = b.get();
        break;
      }
    }
    if (!chosen) {
      auto b = new_block(kBlockBytes, type, false);
      if (!b) {
        // A smaller block may still fit where a whole one does not.
        b = new_block(req.size, type, false);
        if (!b) return std::unexpected(b.error());
      }
      chosen = *b;
      offset = chosen->ranges.allocate(req.size, alignment);
    }
  }
  Allocation a;
  a.memory = chosen->memory.get();
  a.offset = *offset;
  a.size = req.size;
  a.mapped = chosen->mapped ? static_cast<std::byte*>(chosen->mapped) + *offset : nullptr;
  a.type = type;
  a.block = chosen;
  return a;
}

void MemoryPool::free(const Allocation& a) {
  std::lock_guard lock(mutex_);
  // Compares addresses without following them, so an Allocation with a null or unknown block is
  // ignored.
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [&](const auto& b) { return b.get() == a.block; });
  if (it == blocks_.end()) return;
  Block& block = **it;
  block.ranges.free(a.offset, a.size);
  if (!block.ranges.empty()) return;
  if (!block.dedicated) {
    // Keep one empty block of the type for the next buffers.
    const bool another_empty = std::any_of(blocks_.begin(), blocks_.end(), [&](const auto& b) {
      return b.get() != &block && b->type == block.type && !b->dedicated && b->ranges.empty();
    });
    if (!another_empty) return;
  }
  // Destroys the Block and with it the memory; `block` dangles from here on.
  blocks_.erase(it);
}

size_t MemoryPool::blocks() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

}  // namespace lumivex::gpu::vulkan
