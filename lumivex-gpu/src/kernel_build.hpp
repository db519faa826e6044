// Building one kernel for a device: generate its source, load it from the
// on-disk cache or compile it, load it on the device, and keep it in the
// device's table so every client of the device shares it.
//
// Owns: nothing. Depends on: backend.hpp, the disk cache, the runtime
// configuration. Thread safety: build functions run on compile threads,
// several at once; counters are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "backend.hpp"

namespace lumivex::gpu::detail {

// What builds did for one client, and the kernels its background builds
// made; shared with those builds, which may finish after the client is gone.
struct ClientBuilds {
  std::atomic<uint64_t> compiles{0};     // compiled from source
  std::atomic<uint64_t> cache_loads{0};  // loaded from the on-disk cache

  // GpuClient::watch_compiles.
  void watch(std::function<void(const KernelSpec&)> w) {
    std::lock_guard lock(mutex_);
    watch_ = std::move(w);
  }
  // Tells the watch, on the compiling thread, that `spec` compiles now.
  void compiling(const KernelSpec& spec) {
    std::function<void(const KernelSpec&)> w;
    {
      std::lock_guard lock(mutex_);
      w = watch_;
    }
    if (w) w(spec);
  }

  // The kernels its background builds made, held like those the client
  // prepared itself: a launch that needs one finds it built.
  void hold(std::shared_ptr<Kernel> kernel) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(kernel));
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Kernel>> held_;
  std::function<void(const KernelSpec&)> watch_;
};

// Refuses a kernel the device cannot run: shared memory, threads per
// workgroup, scalar bytes, subgroups.
GpuResult<void> check_limits(const DeviceProps& props, const KernelSpec& spec);

// The device's kernel of `key`, built on the calling thread (which must be a
// compile thread) unless it is already built or being built elsewhere. The
// caller holds it: the device keeps no kernel nobody holds.
GpuResult<std::shared_ptr<Kernel>> obtain_kernel(DeviceKernels& device, const KernelSpec& spec,
                                                 uint32_t alias_mask, const KernelKey& key,
                                                 ClientBuilds& counters);

}  // namespace lumivex::gpu::detail
