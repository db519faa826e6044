// Asynchronous read-backs: device-to-host copies into pinned memory, the
// ReadState that waits for them, and the client's pool of pinned blocks
// (uploads stage through it too).
//
// Pinned blocks are reused rather than freed after each read: allocating
// pinned memory is slow, and freeing it waits for the whole device, which
// would stall the launches queued behind the read. A dropped read whose copy
// is still running keeps its block until the client next synchronises its
// stream, because dropping a read must not block.
//
// Owns: PendingCopy, Staging, the CUDA ReadState. Depends on: driver.hpp,
// backend.hpp. Thread safety: Staging is locked (reads are waited or dropped
// on any thread); a ReadState is used by one thread at a time.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "backend.hpp"
#include "cuda/driver.hpp"

namespace lumivex::gpu::cuda {

struct HostBlock {
  HostMemory memory;
  uint64_t capacity = 0;
};

// One queued copy into (or out of) a pinned block, and for reads the event
// recorded after it.
struct PendingCopy {
  HostBlock host;
  Event done;
  std::shared_ptr<detail::BufferImpl> source;  // kept alive until the copy ran
  uint64_t size = 0;
};

class Staging {
 public:
  explicit Staging(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}

  // A free block of at least `size` bytes, or a new one.
  GpuResult<HostBlock> acquire(uint64_t size);
  // A block whose copy has finished.
  void give_back(HostBlock block);
  // A copy that may still be running; its block returns at after_sync().
  void bury(std::unique_ptr<PendingCopy> copy);
  // Called once the stream is synchronised: every buried copy has finished.
  void after_sync();

 private:
  // Free blocks kept beyond this many are released (largest kept).
  static constexpr size_t kKeep = 4;

  std::shared_ptr<Context> ctx_;
  std::mutex mutex_;
  std::vector<HostBlock> free_;
  std::vector<std::unique_ptr<PendingCopy>> buried_;
};

class CudaRead final : public detail::ReadState {
 public:
  CudaRead(std::shared_ptr<Context> ctx, std::unique_ptr<PendingCopy> copy,
           std::weak_ptr<Staging> staging)
      : ctx_(std::move(ctx)), copy_(std::move(copy)), staging_(std::move(staging)) {}
  ~CudaRead() override { abandon(); }

  GpuResult<std::vector<std::byte>> wait() override;
  void abandon() override;

 private:
  std::shared_ptr<Context> ctx_;
  std::unique_ptr<PendingCopy> copy_;
  std::weak_ptr<Staging> staging_;
};

}  // namespace lumivex::gpu::cuda
