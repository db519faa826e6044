// The compiled kernels of one device, by key: each key is built once, by the
// first thread that asks for it, while the others asking for it wait.
//
// The table does not keep kernels alive: whoever uses a kernel holds it (the
// clients that prepared it, prepared handles, background builds), and a
// kernel nobody holds is released with its pipeline or module, so a process
// that builds configuration after configuration keeps only those in use. The
// on-disk cache still holds every compiled kernel, so one asked for again
// loads from there.
//
// Owns: the bookkeeping of the keys; never a kernel. Depends on: types.hpp;
// never on a back end. Thread safety: every member may be called from any
// thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::backend {

class Kernel;

class KernelTable {
 public:
  using Builder = std::function<GpuResult<std::unique_ptr<Kernel>>()>;

  KernelTable();
  ~KernelTable();
  KernelTable(const KernelTable&) = delete;
  KernelTable& operator=(const KernelTable&) = delete;

  // The kernel of `key` if it is built and still held by someone; none while
  // it is being built.
  std::shared_ptr<Kernel> find(const KernelKey& key);

  // The kernel of `key`, built by `build` on this thread when nobody holds
  // one; a thread that finds another building the key waits for it and
  // shares its outcome. A failed build is not kept: the next caller tries
  // again.
  GpuResult<std::shared_ptr<Kernel>> get_or_build(const KernelKey& key, const Builder& build);

  // Kernels built and still held, for tests: how many, and which.
  size_t size() const;
  std::vector<std::shared_ptr<Kernel>> held() const;
  // Keys the table keeps an entry for, held or not, for tests.
  size_t entries() const;

 private:
  struct Build;
  struct Entry {
    std::weak_ptr<Kernel> kernel;
    std::shared_ptr<Build> building;  // while the key is being built
  };
  // Drops the entries of kernels nobody holds any more; called as the map
  // grows, so it stays near the number of kernels in use.
  void sweep_locked();

  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::unordered_map<KernelKey, Entry, KernelKeyHash> entries_;
  size_t sweep_at_ = 64;
};

}  // namespace lumivex::gpu::backend
