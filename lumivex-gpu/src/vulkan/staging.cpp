/*
 * Serves blocks from the reuse pool first and creates memory only when the pool has none to give,
 * with the block's use as the pool's kind for both taking and returning.
 */
#include "vulkan/staging.hpp"

#include "backend/counters.hpp"

namespace lumivex::gpu::vulkan {

GpuResult<StagingBlock> StagingPool::acquire(uint64_t size, MemoryUse use, uint64_t completed) {
  if (auto block = free_.take(size, static_cast<uint32_t>(use), completed)) {
    return std::move(*block);
  }
  const uint64_t capacity = memory::staging_capacity(size);
  auto memory = create_memory(*core_, capacity, use);
  if (!memory) return std::unexpected(memory.error());
  backend::counters(Backend::Vulkan).staging_blocks.fetch_add(1);
  return StagingBlock{
      .memory = std::make_unique<Memory>(std::move(*memory)), .use = use, .capacity = capacity};
}

void StagingPool::release(StagingBlock block, uint64_t last_use, uint64_t completed) {
  // Read out before the call below, whose arguments are evaluated in no fixed order: the block
  // could be moved from first.
  const uint32_t kind = static_cast<uint32_t>(block.use);
  const uint64_t capacity = block.capacity;
  free_.give(std::move(block), kind, capacity, last_use, completed);
}

}  // namespace lumivex::gpu::vulkan
