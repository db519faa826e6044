// Pipelines of large modules made on threads of their own. A driver
// derives a pipeline from SPIR-V at every creation, cache or no cache (Mesa's
// lavapipe runs spirv_to_nir and NIR's optimisation loop each time; 22.3
// keeps only the machine code), and for the collaborative kernel that took
// most of a warm stream's creation while its other kernels were long ready.
// So a kernel whose module is large is handed to the front end with its
// pipeline still to be made, and the kernel's first launch waits for it.
//
// The making begins when the kernel is wanted on the device: when a client
// holding it launches for the first time (DeviceKernels::compile_ahead, as
// the driver's long compiles begin, compile/kernel_build.hpp ClientBuilds),
// or when a launch needs the pipeline. A stream made and dropped without a
// frame (`vspipe --info`, a previewer reloading a script) has begun none,
// and a kernel released before then gives its making up unstarted. Once
// begun, a making cannot be stopped: a client's finish_compiles (so a stream
// dropped after its first frame) waits for the ones begun, bounded, and the
// process's exit waits a short while for the thread like every detached
// compile thread (backend/process_exit.hpp).
//
// What a creation refuses for a reason known beforehand (workgroup, buffers
// by address, descriptors) is refused when the kernel is loaded, so it stays
// a refusal of the stream's creation; what the driver alone decides comes
// with the kernel's first launch, as a fault on that frame.
//
// Owns: PipelineJob, PipelineInMaking (one kernel's making and outcome),
// PipelineThreads (the device's makings begun and not yet ended). Depends
// on: pipeline.hpp, pipeline_cache.hpp, early_compiles.hpp,
// compile/compile_thread.hpp. Thread safety: locked; the outcome is written
// once, before `made` is set, and read without a lock after.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "backend/backend.hpp"
#include "backend/wait_bound.hpp"
#include "vulkan/early_compiles.hpp"
#include "vulkan/pipeline.hpp"
#include "vulkan/pipeline_cache.hpp"

namespace lumivex::gpu::vulkan {

// Modules from this size up have their pipelines made on a thread of their
// own, and their driver's compile counts as long
// (VulkanKernels::driver_compile). Of an NL4D call's kernels six pass it:
// collab_fused (117 to 127 KiB, which lavapipe takes 1 to 3 s to derive)
// and the two temporal noise kernels (nlm_temporal_noise_stats and
// nlm_temporal_noise_matched, 39 to 44 KiB, 0.15 to 0.9 s beside each
// other on a loaded machine), each in a luma and a chroma form; of an
// NLMeans call's, the temporal noise matching kernel in both forms. The
// other kernels of the two filters are under 30 KiB, and their derivation
// takes the driver at most about 0.1 s.
inline constexpr uint64_t kLongModuleBytes = 32 * 1024;

class PipelineThreads;

// What making a kernel's pipeline needs, kept until the making begins.
struct PipelineJob {
  std::shared_ptr<const DeviceCore> core;
  std::shared_ptr<PipelineCache> cache;
  backend::OwnedSpec spec;
  std::vector<std::byte> blob;  // checked already
};

class PipelineInMaking : public std::enable_shared_from_this<PipelineInMaking> {
 public:
  PipelineInMaking(PipelineJob job, std::shared_ptr<PipelineThreads> threads);

  // Sets the making going on a thread of its own, once; later calls do
  // nothing. When no thread starts (none can be had, or the process is
  // exiting) the failure is the making's outcome.
  void begin() noexcept;

  // The pipeline once made, beginning the making if it has not begun,
  // waited for at most `bound` (counted while the process could run,
  // backend/wait_bound.hpp); a Compile fault naming the kernel when it is
  // not made by then, or the creation's fault.
  GpuResult<const std::shared_ptr<const PipelineObjects>*> wait(std::chrono::milliseconds bound);
  bool made() const { return made_.load(std::memory_order_acquire); }

  // Dispatches the pipeline ahead of its first launch (early_compiles.hpp)
  // once it is made: now when it is, else when its thread has made it.
  void compile_ahead(const std::shared_ptr<EarlyCompiles>& early);

  // The thread's end: the outcome, then the compile asked ahead, if any.
  void finish(GpuResult<std::shared_ptr<const PipelineObjects>> outcome);

 private:
  const std::string kernel_;
  const std::shared_ptr<PipelineThreads> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> made_{false};
  std::optional<PipelineJob> job_;  // until the making begins
  GpuResult<std::shared_ptr<const PipelineObjects>> outcome_ = nullptr;
  std::weak_ptr<EarlyCompiles> ahead_;  // asked before the pipeline was made
  // Made beforehand: where memory ran out, no message can be made then.
  GpuFault out_of_memory_;
};

// The device's makings begun and not yet ended. Shared with their threads,
// which count themselves out only once they hold nothing of the device any
// more.
class PipelineThreads : public std::enable_shared_from_this<PipelineThreads> {
 public:
  // Runs `make` on a thread of its own with the configured compile stack,
  // counted from before the thread starts until it has ended and released
  // everything `make` and `failed` hold; `failed` runs in its place on a
  // thread that started without the memory for its work, and must allocate
  // nothing. A fault, and neither run, when no thread starts; an allocation
  // failure throws. Whatever fails on the way, what was counted in is
  // counted out once, and nothing else.
  GpuResult<void> start(std::function<void()> make, std::function<void()> failed);

  bool running();
  // Waits until every making begun ended, or until `bound` is spent;
  // whether all did.
  bool wait(backend::WaitBound& bound);

 private:
  class Counted;
  void ended();

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t running_ = 0;
};

}  // namespace lumivex::gpu::vulkan
