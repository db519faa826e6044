// One kernel built on a detached compile thread, and the handle's view of it.
//
// Owns: what the build needs for as long as it runs: the device's kernels
// (which keep the device alive), a copy of the description with its texts,
// the counters of the client that started it. It never refers to the client.
// The thread lets go of all of it before it counts as released, so whoever
// waits for that knows nothing of the build runs in the driver any more, nor
// will: the last reference to a kernel or a device is then never dropped on
// the compile thread.
// Depends on: kernel_build.hpp, backend/wait_bound.hpp. Thread safety: finished by the compile
// thread, read by the handle's owner; locked.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/wait_bound.hpp"
#include "compile/kernel_build.hpp"

namespace lumivex::gpu::compile {

class BackgroundBuild {
 public:
  // Starts the build. When no thread can be started the build is finished at
  // once, with that fault.
  static std::shared_ptr<BackgroundBuild> start(std::shared_ptr<backend::DeviceKernels> device,
                                                const KernelSpec& spec, uint32_t alias_mask,
                                                std::shared_ptr<ClientBuilds> counters,
                                                size_t stack_bytes);
  // A build that is already finished.
  static std::shared_ptr<BackgroundBuild> finished(
      GpuResult<std::shared_ptr<backend::Kernel>> outcome);

  bool ready() const;
  // Waits for the outcome and hands it over once; a Compile fault naming
  // the kernel when it did not come within the configured compile bound
  // (counted while the process could run, backend/wait_bound.hpp).
  GpuResult<std::shared_ptr<backend::Kernel>> take();

  // Whether the compile thread has let go of the build (or never had it).
  bool released() const;
  // Waits until it has, or until `bound` is spent; whether it has.
  bool wait_released(backend::WaitBound& bound) const;
  const std::string& name() const { return spec_.get().name; }

 private:
  // Whether a compile thread still holds the build.
  struct Release {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };

  void finish(GpuResult<std::shared_ptr<backend::Kernel>> outcome);

  std::shared_ptr<backend::DeviceKernels> device_;
  backend::OwnedSpec spec_;
  uint32_t alias_mask_ = 0;
  std::shared_ptr<ClientBuilds> counters_;

  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::optional<GpuResult<std::shared_ptr<backend::Kernel>>>
      outcome_;  // holds the kernel until taken
  bool taken_ = false;
  std::shared_ptr<Release> release_;  // none: no thread ever held the build
};

}  // namespace lumivex::gpu::compile
