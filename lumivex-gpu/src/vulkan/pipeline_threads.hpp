// Pipelines of large modules created on threads of their own. A driver
// derives a pipeline from SPIR-V at every creation, cache or no cache (Mesa's
// lavapipe runs spirv_to_nir and NIR's optimisation loop each time; 22.3
// keeps only the machine code), and for the collaborative kernel that took
// most of a warm stream's creation while its other kernels were long ready.
// So a kernel whose module is large is handed to the front end at once, its
// pipeline still in the making; the stream's first frames (noise, motion)
// run meanwhile, and the kernel's first launch waits for it.
//
// What a creation refuses for a reason known beforehand (workgroup, buffers
// by address, descriptors) is refused before the thread starts, so it stays
// a refusal of the stream's creation; what the driver alone decides comes
// with the kernel's first launch, as a fault on that frame. A creation in
// flight is one of the device's driver compiles: a client's finish_compiles
// waits for it, a stream dropped before its first frame waits for it (no
// longer than the creation itself would have taken), and the process's exit
// waits for the thread like every detached compile thread, so the driver is
// never torn down under it.
//
// Owns: PipelineInMaking (one kernel's outcome), PipelineThreads (the
// device's creations in flight). Depends on: pipeline.hpp, pipeline_cache.hpp,
// early_compiles.hpp, compile/compile_thread.hpp. Thread safety: locked;
// the outcome is written once, before `made` is set, and read without a lock
// after.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "backend/wait_bound.hpp"
#include "vulkan/early_compiles.hpp"
#include "vulkan/pipeline.hpp"
#include "vulkan/pipeline_cache.hpp"

namespace lumivex::gpu::vulkan {

// Modules from this size up have their pipelines made on a thread of their
// own. Lavapipe takes at most about 0.1 s for any smaller module of the two
// filters, and 1 to 3 s for collab_fused's 117 to 127 KiB; the same line as
// the driver's long compiles (VulkanKernels::driver_compile).
inline constexpr uint64_t kLongModuleBytes = 32 * 1024;

class PipelineInMaking {
 public:
  explicit PipelineInMaking(std::string kernel) : kernel_(std::move(kernel)) {}

  // The pipeline once made, waited for at most `bound` (counted while the
  // process could run, backend/wait_bound.hpp); a Compile fault
  // naming the kernel when it is not made by then, or the creation's fault.
  GpuResult<const std::shared_ptr<const PipelineObjects>*> wait(std::chrono::milliseconds bound);
  bool made() const { return made_.load(std::memory_order_acquire); }

  // Dispatches the pipeline ahead of its first launch (early_compiles.hpp)
  // once it is made: now when it is, else when its thread has made it.
  void compile_ahead(const std::shared_ptr<EarlyCompiles>& early);

  // The thread's end: the outcome, then the compile asked ahead, if any.
  void finish(GpuResult<std::shared_ptr<const PipelineObjects>> outcome);

 private:
  const std::string kernel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> made_{false};
  GpuResult<std::shared_ptr<const PipelineObjects>> outcome_ = nullptr;
  std::weak_ptr<EarlyCompiles> ahead_;  // asked before the pipeline was made
};

// The device's creations in flight. Shared with their threads, which count
// themselves out only once they hold nothing of the device any more.
class PipelineThreads : public std::enable_shared_from_this<PipelineThreads> {
 public:
  // Starts making `spec`'s pipeline from `blob` (already checked) on a
  // thread; the kernel's `making` is set. A fault when no thread could be
  // started: the caller then makes it itself.
  GpuResult<void> start(const std::shared_ptr<const DeviceCore>& core,
                        const std::shared_ptr<PipelineCache>& cache, const KernelSpec& spec,
                        std::span<const std::byte> blob, VulkanKernel& kernel);

  bool running();
  // Waits until every creation ended, or until `bound` is spent; whether all
  // did.
  bool wait(backend::WaitBound& bound);

 private:
  void ended();

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t running_ = 0;
};

}  // namespace lumivex::gpu::vulkan
