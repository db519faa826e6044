/*
 * Hands out byte ranges of one block by keeping its free ranges in a map ordered by offset.
 * allocate() splits the first range that fits, and free() joins a returned range with the free
 * neighbours it touches. Both count a size of zero as one byte, which keeps `used_` balanced.
 */
#include "memory/range_allocator.hpp"

#include <iterator>

namespace lumivex::gpu::memory {

RangeAllocator::RangeAllocator(uint64_t size) : size_(size) {
  if (size > 0) free_.emplace(0, size);
}

std::optional<uint64_t> RangeAllocator::allocate(uint64_t size, uint64_t alignment) {
  if (size == 0) size = 1;
  if (alignment == 0) alignment = 1;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    const uint64_t start = it->first;
    const uint64_t length = it->second;
    // Rounds up: start 10 with alignment 8 gives 16, and the 6 bytes skipped go back as a free
    // range.
    const uint64_t aligned = (start + alignment - 1) & ~(alignment - 1);
    const uint64_t lead = aligned - start;
    // The lead is tested first because `length - lead` would wrap if it were larger.
    if (lead > length || length - lead < size) continue;
    const uint64_t tail = length - lead - size;
    free_.erase(it);
    if (lead > 0) free_.emplace(start, lead);
    if (tail > 0) free_.emplace(aligned + size, tail);
    used_ += size;
    return aligned;
  }
  return std::nullopt;
}

void RangeAllocator::free(uint64_t offset, uint64_t size) {
  if (size == 0) size = 1;
  used_ -= size;
  auto next = free_.lower_bound(offset);
  uint64_t start = offset;
  uint64_t length = size;
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      start = prev->first;
      length += prev->second;
      free_.erase(prev);
    }
  }
  if (next != free_.end() && offset + size == next->first) {
    length += next->second;
    free_.erase(next);
  }
  free_.emplace(start, length);
}

}  // namespace lumivex::gpu::memory
