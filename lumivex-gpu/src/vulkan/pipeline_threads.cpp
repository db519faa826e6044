#include "vulkan/pipeline_threads.hpp"

#include <utility>

#include "compile/compile_thread.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::vulkan {

PipelineInMaking::PipelineInMaking(PipelineJob job, std::shared_ptr<PipelineThreads> threads)
    : kernel_(job.spec.get().name),
      threads_(std::move(threads)),
      job_(std::move(job)),
      out_of_memory_(
          GpuFault::Kind::OutOfMemory,
          "kernel " + kernel_ + ": the thread making its pipeline ran out of host memory") {}

void PipelineInMaking::begin() noexcept {
  std::optional<PipelineJob> job;
  {
    std::lock_guard lock(mutex_);
    if (!job_) return;
    job.swap(job_);
  }
  try {
    // The thread holds the job, and this making until it has finished it.
    auto self = shared_from_this();
    auto held = std::make_shared<PipelineJob>(std::move(*job));
    auto started = threads_->start(
        [self, held] {
          auto k = load_kernel(held->core, held->cache->get(), held->spec.get(), held->blob);
          if (!k) {
            self->finish(std::unexpected(k.error()));
            return;
          }
          held->cache->created();
          held->cache->save();
          self->finish(std::move((*k)->objects));
        },
        [self] {
          if (!self->made()) self->finish(std::unexpected(std::move(self->out_of_memory_)));
        });
    if (!started) {
      finish(std::unexpected(started.error().context("making the pipeline of kernel " + kernel_)));
    }
  } catch (...) {
    // Memory ran out before a thread held the making.
    finish(std::unexpected(std::move(out_of_memory_)));
  }
}

GpuResult<const std::shared_ptr<const PipelineObjects>*> PipelineInMaking::wait(
    std::chrono::milliseconds bound) {
  if (!made()) {
    begin();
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

// One making counted in: raised when it is made and lowered when it goes,
// so the count moves only in pairs whatever fails between.
class PipelineThreads::Counted {
 public:
  explicit Counted(std::shared_ptr<PipelineThreads> threads) : threads_(std::move(threads)) {
    std::lock_guard lock(threads_->mutex_);
    ++threads_->running_;
  }
  Counted(Counted&&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() { threads_->ended(); }

 private:
  const std::shared_ptr<PipelineThreads> threads_;
};

GpuResult<void> PipelineThreads::start(std::function<void()> make, std::function<void()> failed) {
  // What the thread holds, in one object that counts the making in as it is
  // made (after its allocation) and out as it goes, after its other members:
  // a wait for the device's makings also means nothing of them can drop the
  // last reference to the device on that thread afterwards. The thread's two
  // functions share it, and it goes with the second of them: when the
  // thread has run, or when it never starts.
  struct Flight {
    Flight(std::shared_ptr<PipelineThreads> threads, std::function<void()> m,
           std::function<void()> f)
        : counted(std::move(threads)), make(std::move(m)), failed(std::move(f)) {}
    Counted counted;  // first: counted out last
    std::function<void()> make;
    std::function<void()> failed;
  };
  auto flight = std::make_shared<Flight>(shared_from_this(), std::move(make), std::move(failed));
  return compile::start_detached(
      runtime_config().compile_thread_stack, [flight] { flight->make(); },
      [flight] { flight->failed(); });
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
