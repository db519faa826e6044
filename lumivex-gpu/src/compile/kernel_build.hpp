// Building kernels for a device: generate their source, load them from the
// on-disk cache or compile and check them, load them on the device, and keep them in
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

#include "backend/backend.hpp"

namespace lumivex::gpu::compile {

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
  void hold(std::shared_ptr<backend::Kernel> kernel) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(kernel));
  }

  // The driver's own compile of a kernel (DeviceKernels::compile_ahead),
  // where it has one, is set going at once for a client that has launched.
  // Before the first launch it waits, in the order obtained: a preparation
  // feeds the short ones to the driver one at a time while its own compiles
  // run (feed_driver), waits for the one in flight when it returns
  // (ClientFront), and leaves the rest, the long ones among them, to the
  // client's first launch; a pipeline still to be made is a long one on any
  // device (vulkan/pipeline_threads.hpp). So a client's set-up leaves
  // nothing compiling in the driver, and a client that never launches (a
  // filter made and dropped without a frame, as `vspipe --info` does) leaves
  // its drop and the process's exit nothing to wait for: a compile cannot be
  // stopped, and the exit may not run past one (the driver's thread dies
  // mid-compile when the driver's statics are destroyed). The compiles still
  // overlap the set-up's own, as they did when every one was set going at
  // its load, and a first frame's work queues behind the rest on the CPU
  // adapter anyway.
  // Any thread; `device` must be the client's.
  void obtained(backend::DeviceKernels& device, const std::shared_ptr<backend::Kernel>& kernel) {
    const backend::DeviceKernels::DriverCompile compile = device.driver_compile(*kernel);
    if (compile == backend::DeviceKernels::DriverCompile::None) return;
    {
      std::lock_guard lock(mutex_);
      if (!launched_) {
        waiting_.push_back({kernel, compile == backend::DeviceKernels::DriverCompile::Short});
        return;
      }
    }
    device.compile_ahead(*kernel);
  }
  // Sets going the next short compile that waits, when the device's driver
  // compiles nothing: one at a time, so no more than one is left running
  // whenever the preparation stops feeding. Whether a compile was set going.
  bool feed_driver(backend::DeviceKernels& device) {
    std::shared_ptr<backend::Kernel> next;
    {
      std::lock_guard lock(mutex_);
      if (launched_ || fed_ == waiting_.size()) return false;
      if (device.driver_compiles_running()) return false;
      // Past the long ones too: they wait for the launch, and the short
      // ones behind them may go now.
      for (; fed_ < waiting_.size() && next == nullptr; ++fed_) {
        if (waiting_[fed_].is_short) next = waiting_[fed_].kernel.lock();
      }
    }
    if (next == nullptr) return false;
    device.compile_ahead(*next);
    return true;
  }
  // The client's first launch: the long compiles that wait are set going, in
  // the order obtained, before the launch reaches the device's queue (those
  // fed already are not compiled twice: compile_ahead goes once a kernel).
  // The short ones are left to their first dispatch, which compiles them on
  // the same queue at no greater cost: compiled ahead, those the first frame
  // does not launch (a chain's variants for other window positions, copies
  // for repeated frames) held the frame's work back behind their compiles.
  // With `short_ones` (GpuClient::begin_compiles, an owner that waits on
  // another client first) they go too, so that all of them run while it
  // waits.
  void first_launch(backend::DeviceKernels& device, bool short_ones) {
    std::vector<Waiting> waiting;
    {
      std::lock_guard lock(mutex_);
      launched_ = true;
      waiting.swap(waiting_);
      fed_ = 0;
    }
    for (const Waiting& w : waiting) {
      if (w.is_short && !short_ones) continue;
      if (auto k = w.kernel.lock()) device.compile_ahead(*k);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<backend::Kernel>> held_;
  std::function<void(const KernelSpec&)> watch_;
  struct Waiting {
    std::weak_ptr<backend::Kernel> kernel;  // a released one is passed over
    bool is_short = false;
  };
  bool launched_ = false;
  std::vector<Waiting> waiting_;
  size_t fed_ = 0;  // waiting_ before this was looked at by feed_driver
};

// Refuses a kernel the device cannot run: shared memory, threads per
// workgroup, scalar bytes, subgroups, 64-bit buffer atomics.
GpuResult<void> check_limits(const DeviceProps& props, const KernelSpec& spec);

// The device's kernel of `key`, built on the calling thread (which must be a
// compile thread) unless it is already built or being built elsewhere. The
// caller holds it: the device keeps no kernel nobody holds.
GpuResult<std::shared_ptr<backend::Kernel>> obtain_kernel(backend::DeviceKernels& device,
                                                          const KernelSpec& spec,
                                                          uint32_t alias_mask, const KernelKey& key,
                                                          ClientBuilds& counters);

// Compiles generated source on the calling compile thread and checks what
// the compiler made (Compiler::check_compiled) before anyone stores or loads
// it. A failure of either goes, with the source, to the runtime
// configuration's compile-failure observer before it is returned as a
// Compile fault; the fault itself never carries the source.
GpuResult<std::vector<std::byte>> compile_reported(const backend::Compiler& compiler,
                                                   Backend backend, const KernelSpec& spec,
                                                   const std::string& source);

// The compiler's process-wide set-up (Compiler::set_up), on a compile thread
// of its own when it has not run yet, waited for with the configured bound.
// Call it before starting compile threads. The compiler lives for the
// process.
GpuResult<void> set_up_compiler(const backend::Compiler& compiler);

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
GpuResult<std::vector<GpuResult<std::shared_ptr<backend::Kernel>>>> build_kernels(
    std::shared_ptr<backend::DeviceKernels> device, std::span<const BuildRequest> requests,
    std::shared_ptr<ClientBuilds> counters, size_t threads);

}  // namespace lumivex::gpu::compile
