// The compiled kernels of one device, by key: each key is built once, by the
// first thread that asks for it, while the others asking for it wait.
//
// Owns: the kernels it holds, for its own life. Depends on: types.hpp; never
// on a back end. Thread safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::detail {

class Kernel;

class KernelTable {
 public:
  using Builder = std::function<GpuResult<std::unique_ptr<Kernel>>()>;

  KernelTable();
  ~KernelTable();
  KernelTable(const KernelTable&) = delete;
  KernelTable& operator=(const KernelTable&) = delete;

  // The kernel of `key` once it is built; none while it is being built.
  Kernel* find(const KernelKey& key) const;

  // The kernel of `key`, built by `build` on this thread when no thread has
  // built it; a thread that finds another building the key waits for it and
  // shares its outcome. A failed build is not kept: the next caller tries
  // again.
  GpuResult<Kernel*> get_or_build(const KernelKey& key, const Builder& build);

  // Kernels built, for tests.
  size_t size() const;

 private:
  struct Slot;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::unordered_map<KernelKey, std::shared_ptr<Slot>, KernelKeyHash> slots_;
};

}  // namespace lumivex::gpu::detail
