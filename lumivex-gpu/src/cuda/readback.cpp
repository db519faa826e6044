// Pinned blocks; see readback.hpp.
#include "cuda/readback.hpp"

#include "backend/counters.hpp"

namespace lumivex::gpu::cuda {

GpuResult<HostBlock> Pinned::acquire(uint64_t size, uint64_t completed) {
  if (auto block = free_.take(size, 0, completed)) return std::move(*block);
  // Rounding up lets later transfers share the block: a request for 5000 bytes allocates 8192,
  // which then serves requests up to 8192.
  const uint64_t capacity = memory::staging_capacity(size);
  const DriverApi& api = ctx_->api();
  ContextScope scope(*ctx_);
  if (auto ok = scope.status(); !ok) return std::unexpected(ok.error());
  void* host = nullptr;
  if (auto ok = check(api, api.cuMemAllocHost(&host, capacity), "cuMemAllocHost"); !ok) {
    return std::unexpected(ok.error());
  }
  backend::counters(Backend::Cuda).staging_blocks.fetch_add(1);
  return HostBlock{.memory = HostMemory(ctx_, host), .capacity = capacity};
}

void Pinned::release(HostBlock block, uint64_t last_use, uint64_t completed) {
  const uint64_t capacity = block.capacity;
  // Uses the same kind, 0, as the take() in acquire(), or blocks would not be found again. A
  // surplus block that give() returns is destroyed at the end of this statement, after the pool
  // has dropped its lock.
  free_.give(std::move(block), 0, capacity, last_use, completed);
}

}  // namespace lumivex::gpu::cuda
