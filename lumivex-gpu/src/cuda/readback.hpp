// Pinned host memory for transfers, and the read-back that waits for one
// (staged_read.hpp).
//
// Pinned blocks are reused rather than freed after each transfer
// (reuse_pool.hpp): allocating pinned memory is slow, and freeing it waits
// for the whole device, which would stall the launches queued behind it. A
// block comes back tagged with the mark of the last transfer that uses it,
// so a dropped read whose copy is still running never blocks and its block
// is handed out again only once the copy has finished.
//
// Owns: Pinned (the client's pool). Depends on: driver.hpp,
// timeline.hpp, reuse_pool.hpp, backend.hpp. Thread safety: the pool is
// locked (reads are waited or dropped on any thread); a read is used by one
// thread at a time.
#pragma once

#include <memory>

#include "backend/backend.hpp"
#include "cuda/driver.hpp"
#include "cuda/timeline.hpp"
#include "memory/reuse_pool.hpp"
#include "memory/staged_read.hpp"

namespace lumivex::gpu::cuda {

struct HostBlock {
  HostMemory memory;
  uint64_t capacity = 0;
  void* data() const { return memory.get(); }
};

class Pinned {
 public:
  explicit Pinned(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}

  // A block of at least `size` bytes that no unfinished transfer uses (all
  // up to mark `completed` have finished).
  GpuResult<HostBlock> acquire(uint64_t size, uint64_t completed);
  // Takes a block back, free once mark `last_use` has signalled.
  void release(HostBlock block, uint64_t last_use, uint64_t completed);

 private:
  std::shared_ptr<Context> ctx_;
  memory::ReusePool<HostBlock> free_;
};

// A device-to-host copy into a pinned block, finished at mark `seq`.
using CudaRead = memory::StagedRead<Timeline, Pinned, HostBlock>;

}  // namespace lumivex::gpu::cuda
