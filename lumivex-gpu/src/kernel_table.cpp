/*
 * Builds a kernel once per key and shares the outcome between threads. The first caller for a key
 * puts a building slot into the map, builds with the mutex released, then records the outcome in
 * the slot and wakes the waiters. Slots are shared pointers, so a waiter can still read a failure
 * after the map has dropped the slot.
 */
#include "kernel_table.hpp"

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "backend.hpp"

namespace lumivex::gpu::detail {

struct KernelTable::Slot {
  bool building = true;
  std::unique_ptr<Kernel> kernel;
  std::optional<GpuFault> failure;
};

KernelTable::KernelTable() = default;
KernelTable::~KernelTable() = default;

Kernel* KernelTable::find(const KernelKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(key);
  if (it == slots_.end() || it->second->building) return nullptr;
  return it->second->kernel.get();
}

GpuResult<Kernel*> KernelTable::get_or_build(const KernelKey& key, const Builder& build) {
  std::shared_ptr<Slot> slot;
  {
    std::unique_lock lock(mutex_);
    auto [it, fresh] = slots_.try_emplace(key);
    if (!fresh) {
      slot = it->second;
      done_.wait(lock, [&] { return !slot->building; });
      if (slot->failure) return std::unexpected(*slot->failure);
      return slot->kernel.get();
    }
    // try_emplace() left a null pointer; it is filled under the same lock because find() and
    // size() dereference every slot they meet.
    it->second = std::make_shared<Slot>();
    slot = it->second;
  }
  // Built outside the lock: other keys build at the same time.
  GpuResult<std::unique_ptr<Kernel>> built = [&]() -> GpuResult<std::unique_ptr<Kernel>> {
    try {
      // The builder must not ask for its own key, as it would wait for itself. Exceptions become
      // faults because one that escaped would leave `building` set and the waiters asleep.
      return build();
    } catch (const std::bad_alloc&) {
      return fault(GpuFault::Kind::OutOfMemory, "out of host memory building a kernel");
    } catch (const std::exception& e) {
      return fault(GpuFault::Kind::Compile, std::string("building a kernel failed: ") + e.what());
    } catch (...) {
      return fault(GpuFault::Kind::Compile, "building a kernel failed");
    }
  }();
  std::lock_guard lock(mutex_);
  slot->building = false;
  GpuResult<Kernel*> out;
  if (built) {
    slot->kernel = std::move(*built);
    out = slot->kernel.get();
  } else {
    slot->failure = built.error();
    // Erased by key, since inserts made during the build may have rehashed the map and invalidated
    // `it`.
    slots_.erase(key);
    out = std::unexpected(built.error());
  }
  done_.notify_all();
  return out;
}

size_t KernelTable::size() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // A slot still being built has no kernel yet and adds 0.
  for (const auto& [key, slot] : slots_) n += slot->kernel != nullptr;
  return n;
}

}  // namespace lumivex::gpu::detail
