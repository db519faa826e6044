// Read-backs and the pinned-block pool; see readback.hpp.
#include "cuda/readback.hpp"

#include <algorithm>
#include <cstring>

namespace lumivex::gpu::cuda {

GpuResult<HostBlock> Staging::acquire(uint64_t size) {
  {
    std::lock_guard lock(mutex_);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->capacity >= size && (best == free_.end() || it->capacity < best->capacity)) best = it;
    }
    if (best != free_.end()) {
      HostBlock block = std::move(*best);
      free_.erase(best);
      return block;
    }
  }
  const DriverApi& api = ctx_->api();
  ContextScope scope(*ctx_);
  if (auto ok = scope.status(); !ok) return std::unexpected(ok.error());
  void* host = nullptr;
  if (auto ok = check(api, api.cuMemAllocHost(&host, size), "cuMemAllocHost"); !ok) {
    return std::unexpected(ok.error());
  }
  return HostBlock{HostMemory(ctx_, host), size};
}

void Staging::give_back(HostBlock block) {
  std::vector<HostBlock> surplus;
  {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(block));
    if (free_.size() > kKeep) {
      std::sort(free_.begin(), free_.end(),
                [](const HostBlock& a, const HostBlock& b) { return a.capacity > b.capacity; });
      std::move(free_.begin() + kKeep, free_.end(), std::back_inserter(surplus));
      free_.resize(kKeep);
    }
  }
  // Released outside the lock: freeing pinned memory may wait for the device.
}

void Staging::bury(std::unique_ptr<PendingCopy> copy) {
  std::lock_guard lock(mutex_);
  buried_.push_back(std::move(copy));
}

void Staging::after_sync() {
  std::vector<std::unique_ptr<PendingCopy>> finished;
  {
    std::lock_guard lock(mutex_);
    finished.swap(buried_);
  }
  for (auto& copy : finished) give_back(std::move(copy->host));
}

GpuResult<std::vector<std::byte>> CudaRead::wait() {
  if (!copy_) return fault(GpuFault::Kind::InvalidArgument, "read already waited on");
  std::unique_ptr<PendingCopy> copy = std::move(copy_);
  const DriverApi& api = ctx_->api();
  {
    ContextScope scope(*ctx_);
    if (auto ok = scope.status(); !ok) return std::unexpected(ok.error());
    if (auto ok = check(api, api.cuEventSynchronize(copy->done.get()), "cuEventSynchronize"); !ok) {
      return std::unexpected(ok.error());
    }
  }
  std::vector<std::byte> out(copy->size);
  if (copy->size != 0) std::memcpy(out.data(), copy->host.memory.get(), copy->size);
  if (auto staging = staging_.lock()) staging->give_back(std::move(copy->host));
  return out;
}

void CudaRead::abandon() {
  if (!copy_) return;
  CUresult state;
  {
    ContextScope scope(*ctx_);
    state = ctx_->api().cuEventQuery(copy_->done.get());
  }
  if (auto staging = staging_.lock()) {
    if (state == kCudaErrorNotReady) {
      staging->bury(std::move(copy_));
    } else {
      staging->give_back(std::move(copy_->host));
    }
  }
  // Otherwise the client is gone, and its stream was synchronised when it
  // closed: releasing the block now does not wait.
  copy_.reset();
}

}  // namespace lumivex::gpu::cuda
