#include "backend/kernel_table.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "backend/backend.hpp"

namespace lumivex::gpu::backend {

// One build of a key, shared by the builder and the threads waiting for it;
// it holds the outcome until the last of them has taken it.
struct KernelTable::Build {
  bool done = false;
  std::shared_ptr<Kernel> kernel;
  std::optional<GpuFault> failure;
};

KernelTable::KernelTable() = default;
KernelTable::~KernelTable() = default;

std::shared_ptr<Kernel> KernelTable::find(const KernelKey& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  return it->second.kernel.lock();
}

GpuResult<std::shared_ptr<Kernel>> KernelTable::get_or_build(const KernelKey& key,
                                                             const Builder& build) {
  // Made before anything changes: when memory runs out during the build, no
  // message can be made then.
  GpuFault out_of_memory(GpuFault::Kind::OutOfMemory, "out of host memory building a kernel");
  std::shared_ptr<Build> mine;
  {
    std::unique_lock lock(mutex_);
    Entry& entry = entries_[key];
    if (auto live = entry.kernel.lock()) return live;
    if (entry.building) {
      std::shared_ptr<Build> theirs = entry.building;
      done_.wait(lock, [&] { return theirs->done; });
      if (theirs->failure) return std::unexpected(*theirs->failure);
      return theirs->kernel;
    }
    mine = std::make_shared<Build>();
    entry.building = mine;  // from here on, the waiters must be told
    if (entries_.size() >= sweep_at_) sweep_locked();
  }
  // Built outside the lock: other keys build at the same time. Nothing
  // below the build allocates until the waiters are told, so no failure can
  // leave them waiting.
  GpuResult<std::shared_ptr<Kernel>> built = [&]() -> GpuResult<std::shared_ptr<Kernel>> {
    try {
      auto kernel = build();
      if (!kernel) return std::unexpected(std::move(kernel.error()));
      return std::shared_ptr<Kernel>(std::move(*kernel));
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::move(out_of_memory));
    } catch (const std::exception& e) {
      try {
        return fault(GpuFault::Kind::Compile, std::string("building a kernel failed: ") + e.what());
      } catch (...) {
        return std::unexpected(std::move(out_of_memory));
      }
    } catch (...) {
      return std::unexpected(std::move(out_of_memory));
    }
  }();
  {
    std::lock_guard lock(mutex_);
    mine->done = true;
    auto it = entries_.find(key);
    if (built) {
      mine->kernel = *built;
      it->second.kernel = mine->kernel;
      it->second.building.reset();
    } else {
      entries_.erase(it);
      mine->failure = std::move(built.error());
    }
    done_.notify_all();
  }
  if (mine->failure) return std::unexpected(*mine->failure);
  return mine->kernel;
}

void KernelTable::sweep_locked() {
  std::erase_if(entries_,
                [](const auto& kv) { return !kv.second.building && kv.second.kernel.expired(); });
  sweep_at_ = std::max<size_t>(64, 2 * entries_.size());
}

size_t KernelTable::size() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::ranges::count_if(entries_, [](const auto& kv) { return !kv.second.kernel.expired(); }));
}

std::vector<std::shared_ptr<Kernel>> KernelTable::held() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Kernel>> out;
  for (const auto& [key, entry] : entries_) {
    if (auto kernel = entry.kernel.lock()) out.push_back(std::move(kernel));
  }
  return out;
}

size_t KernelTable::entries() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace lumivex::gpu::backend
