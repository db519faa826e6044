// Host-visible blocks through which a client's uploads and read-backs pass,
// reused rather than created per frame (reuse_pool.hpp): after the first
// frames the pool holds a block per transfer in flight and creates none.
//
// Owns: the free blocks. Depends on: memory.hpp, reuse_pool.hpp. Thread
// safety: locked; reads return their blocks from the threads that wait on
// them.
#pragma once

#include <cstdint>
#include <memory>

#include "memory/reuse_pool.hpp"
#include "vulkan/memory.hpp"

namespace lumivex::gpu::vulkan {

struct StagingBlock {
  std::unique_ptr<Memory> memory;
  MemoryUse use = MemoryUse::Upload;
  uint64_t capacity = 0;
  void* data() const { return memory ? memory->mapped : nullptr; }
};

class StagingPool {
 public:
  explicit StagingPool(std::shared_ptr<const DeviceCore> core) : core_(std::move(core)) {}

  // A block of at least `size` bytes for `use` that no unfinished submission
  // uses (every submission up to `completed` has finished).
  GpuResult<StagingBlock> acquire(uint64_t size, MemoryUse use, uint64_t completed);
  // Takes a block back; it is free once submission `last_use` has finished
  // (every submission up to `completed` has).
  void release(StagingBlock block, uint64_t last_use, uint64_t completed);

 private:
  std::shared_ptr<const DeviceCore> core_;  // first: released last
  memory::ReusePool<StagingBlock> free_;
};

}  // namespace lumivex::gpu::vulkan
