#include "vulkan/pipeline_threads.hpp"

#include <utility>

#include "compile/compile_thread.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::vulkan {

GpuResult<const std::shared_ptr<const PipelineObjects>*> PipelineInMaking::wait(
    std::chrono::milliseconds bound) {
  if (!made()) {
    std::unique_lock lock(mutex_);
    backend::WaitBound running(bound);
    if (!backend::wait_within(changed_, lock, running, [&] { return made(); })) {
      return fault(GpuFault::Kind::Compile, "the driver was still making the pipeline of kernel " +
                                                kernel_ + " after " + compile::seconds_text(bound));
    }
  }
  if (!outcome_) return std::unexpected(outcome_.error());
  return &*outcome_;
}

void PipelineInMaking::compile_ahead(const std::shared_ptr<EarlyCompiles>& early) {
  {
    std::lock_guard lock(mutex_);
    if (!made()) {
      ahead_ = early;
      return;
    }
  }
  if (outcome_) early->submit(*outcome_);
}

void PipelineInMaking::finish(GpuResult<std::shared_ptr<const PipelineObjects>> outcome) {
  std::shared_ptr<EarlyCompiles> ahead;
  {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
    made_.store(true, std::memory_order_release);
    ahead = ahead_.lock();
    ahead_.reset();
  }
  changed_.notify_all();
  if (ahead && outcome_) ahead->submit(*outcome_);
}

GpuResult<void> PipelineThreads::start(const std::shared_ptr<const DeviceCore>& core,
                                       const std::shared_ptr<PipelineCache>& cache,
                                       const KernelSpec& spec, std::span<const std::byte> blob,
                                       VulkanKernel& kernel) {
  // What the thread holds, released before it counts itself out, so a
  // wait for the device's creations also means nothing of them can drop
  // the last reference to the device on that thread afterwards.
  struct Job {
    std::shared_ptr<PipelineThreads> threads;
    std::shared_ptr<const DeviceCore> core;
    std::shared_ptr<PipelineCache> cache;
    backend::OwnedSpec spec;
    std::vector<std::byte> blob;
    std::shared_ptr<PipelineInMaking> making;
    ~Job() {
      const std::shared_ptr<PipelineThreads> counted = std::move(threads);
      making.reset();
      cache.reset();
      core.reset();
      counted->ended();
    }
  };
  auto making = std::make_shared<PipelineInMaking>(spec.name);
  auto job = std::shared_ptr<Job>(new Job{.threads = shared_from_this(),
                                          .core = core,
                                          .cache = cache,
                                          .spec = backend::OwnedSpec(spec),
                                          .blob = {blob.begin(), blob.end()},
                                          .making = making});
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  const std::weak_ptr<PipelineInMaking> weak = making;
  auto started = compile::start_detached(
      runtime_config().compile_thread_stack,
      [job = std::move(job)] {
        auto k = load_kernel(job->core, job->cache->get(), job->spec.get(), job->blob,
                             SpirvCheck::Validated);
        if (!k) {
          job->making->finish(std::unexpected(k.error()));
          return;
        }
        job->cache->created();
        job->cache->save();
        job->making->finish(std::move((*k)->objects));
      },
      // Made here: a thread without memory cannot make a message.
      [weak, failure = GpuFault(
                 GpuFault::Kind::OutOfMemory,
                 "kernel " + spec.name +
                     ": the thread making its pipeline ran out of host memory")]() mutable {
        if (auto m = weak.lock(); m && !m->made()) m->finish(std::unexpected(std::move(failure)));
      });
  if (!started) {
    // The work was dropped unrun, and the job with it: counted out already.
    return std::unexpected(started.error());
  }
  kernel.making = std::move(making);
  return {};
}

bool PipelineThreads::running() {
  std::lock_guard lock(mutex_);
  return running_ != 0;
}

bool PipelineThreads::wait(backend::WaitBound& bound) {
  std::unique_lock lock(mutex_);
  return backend::wait_within(changed_, lock, bound, [&] { return running_ == 0; });
}

void PipelineThreads::ended() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
}

}  // namespace lumivex::gpu::vulkan
