// Building kernels for a device: generate their source, load them from the
// on-disk cache or compile them, load them on the device, and keep them in
// the device's table so every client of the device shares them; the
// compiler's set-up before any of that, and compile threads waited for with
// the runtime configuration's bound.
//
// Owns: nothing. Depends on: backend.hpp, compile_thread.hpp, the disk
// cache, the runtime configuration. Thread safety: build functions run on
// compile threads, several at once; counters are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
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

// Compiles generated source on the calling compile thread. A failure goes,
// with the source, to the runtime configuration's compile-failure observer
// before it is returned; the fault itself never carries the source.
GpuResult<std::vector<std::byte>> compile_reported(const Compiler& compiler, Backend backend,
                                                   const KernelSpec& spec,
                                                   const std::string& source);

// The compiler's process-wide set-up (Compiler::set_up), on a compile thread
// of its own when it has not run yet, waited for with the configured bound.
// Call it before starting compile threads. The compiler lives for the
// process.
GpuResult<void> set_up_compiler(const Compiler& compiler);

// One kernel to build: the description is copied, so the build may outlive
// the caller's texts.
struct BuildRequest {
  const KernelSpec* spec = nullptr;
  uint32_t alias_mask = 0;
  KernelKey key;
};

// Builds every request on up to `threads` compile threads at once, after the
// compiler's set-up, and waits for them with the configured bound. Each
// request's own outcome, in order; one fault for all when the compiler
// cannot be set up, no compile thread runs, or the bound runs out (naming
// the kernels still compiling, which finish unwatched).
GpuResult<std::vector<GpuResult<std::shared_ptr<Kernel>>>> build_kernels(
    std::shared_ptr<DeviceKernels> device, std::span<const BuildRequest> requests,
    std::shared_ptr<ClientBuilds> counters, size_t threads);

}  // namespace lumivex::gpu::detail
