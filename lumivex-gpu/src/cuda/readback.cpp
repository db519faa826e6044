// Pinned blocks and read-backs; see readback.hpp.
#include "cuda/readback.hpp"

#include <cstring>
#include <string>

#include "counters.hpp"

namespace lumivex::gpu::cuda {

GpuResult<HostBlock> Pinned::acquire(uint64_t size, uint64_t completed) {
  if (auto block = free_.take(size, 0, completed)) return std::move(*block);
  const uint64_t capacity = detail::staging_capacity(size);
  const DriverApi& api = ctx_->api();
  ContextScope scope(*ctx_);
  if (auto ok = scope.status(); !ok) return std::unexpected(ok.error());
  void* host = nullptr;
  if (auto ok = check(api, api.cuMemAllocHost(&host, capacity), "cuMemAllocHost"); !ok) {
    return std::unexpected(ok.error());
  }
  detail::counters(Backend::Cuda).staging_blocks.fetch_add(1);
  return HostBlock{HostMemory(ctx_, host), capacity};
}

void Pinned::release(HostBlock block, uint64_t last_use, uint64_t completed) {
  const uint64_t capacity = block.capacity;
  free_.give(std::move(block), 0, capacity, last_use, completed);
}

GpuResult<std::vector<std::byte>> CudaRead::wait() {
  std::vector<std::byte> out(size_);
  if (auto ok = wait_into(out); !ok) return std::unexpected(ok.error());
  return out;
}

GpuResult<void> CudaRead::wait_into(std::span<std::byte> out) {
  if (!block_.memory) return fault(GpuFault::Kind::InvalidArgument, "read already waited on");
  if (out.size() != size_) {
    return fault(GpuFault::Kind::InvalidArgument, "read-back of " + std::to_string(size_) +
                                                      " bytes into " + std::to_string(out.size()));
  }
  if (auto ok = timeline_->wait(seq_); !ok) return ok;
  if (size_ != 0) std::memcpy(out.data(), block_.memory.get(), size_);
  pinned_->release(std::move(block_), seq_, seq_);
  return {};
}

void CudaRead::abandon() {
  if (block_.memory) pinned_->release(std::move(block_), seq_, 0);
}

}  // namespace lumivex::gpu::cuda
