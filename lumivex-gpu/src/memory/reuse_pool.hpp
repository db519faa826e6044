// Blocks of memory (staging buffers, pinned host memory) reused rather than
// created per transfer. A block comes back tagged with the sequence number
// of the last submission that uses it and is handed out again only once that
// submission has finished. Both back ends keep their staging this way.
//
// Owns: the free blocks. Depends on: the standard library only. Thread
// safety: locked; reads give their blocks back from the threads that wait.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace lumivex::gpu::memory {

template <class Block>
class ReusePool {
 public:
  // Free blocks kept per kind beyond which the smallest idle one goes.
  static constexpr size_t kKeep = 8;

  // The smallest free block of `kind` holding `size` bytes that no
  // unfinished submission uses (all up to `completed` have finished).
  std::optional<Block> take(uint64_t size, uint32_t kind, uint64_t completed) {
    std::lock_guard lock(mutex_);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->kind != kind || it->capacity < size || it->last_use > completed) continue;
      if (best == free_.end() || it->capacity < best->capacity) best = it;
    }
    if (best == free_.end()) return std::nullopt;
    Block block = std::move(best->block);
    free_.erase(best);
    return block;
  }

  // Takes a block of `capacity` bytes back, free once submission `last_use`
  // has finished. Returns the blocks to release (outside any lock of the
  // caller's), when more than kKeep of the kind are idle.
  std::vector<Block> give(Block block, uint32_t kind, uint64_t capacity, uint64_t last_use,
                          uint64_t completed) {
    std::vector<Block> surplus;
    std::lock_guard lock(mutex_);
    free_.push_back(
        Entry{.block = std::move(block), .kind = kind, .capacity = capacity, .last_use = last_use});
    size_t same = 0;
    auto smallest = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->kind != kind) continue;
      ++same;
      if (it->last_use > completed) continue;
      if (smallest == free_.end() || it->capacity < smallest->capacity) smallest = it;
    }
    if (same > kKeep && smallest != free_.end()) {
      surplus.push_back(std::move(smallest->block));
      free_.erase(smallest);
    }
    return surplus;
  }

  size_t idle() const {
    std::lock_guard lock(mutex_);
    return free_.size();
  }

 private:
  struct Entry {
    Block block;
    uint32_t kind;
    uint64_t capacity;
    uint64_t last_use;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> free_;
};

// Staging capacities are powers of two from 4 KiB, so transfers of nearby
// sizes share blocks.
inline uint64_t staging_capacity(uint64_t size) {
  uint64_t c = 4096;
  while (c < size) c <<= 1;
  return c;
}

}  // namespace lumivex::gpu::memory
