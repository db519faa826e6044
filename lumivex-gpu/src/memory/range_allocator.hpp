// First-fit allocation of aligned byte ranges inside one block, with free
// neighbours merged again; the arithmetic of the Vulkan back end's memory
// sub-allocation, kept apart so it is tested without a device.
//
// Owns: the bookkeeping of one block's ranges (not the memory). Depends on:
// the standard library only. Thread safety: none; the owner locks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace lumivex::gpu::memory {

class RangeAllocator {
 public:
  explicit RangeAllocator(uint64_t size);

  // The offset of `size` free bytes at a multiple of `alignment` (a power of
  // two), or none when no free range holds them.
  std::optional<uint64_t> allocate(uint64_t size, uint64_t alignment);
  // Returns a range that allocate() gave.
  void free(uint64_t offset, uint64_t size);

  uint64_t size() const { return size_; }
  uint64_t used() const { return used_; }
  bool empty() const { return used_ == 0; }

 private:
  uint64_t size_;
  uint64_t used_ = 0;
  std::map<uint64_t, uint64_t> free_;  // offset -> length, never adjacent
};

}  // namespace lumivex::gpu::memory
