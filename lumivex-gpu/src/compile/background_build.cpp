#include "compile/background_build.hpp"

#include <chrono>
#include <utility>

#include "compile/compile_thread.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::compile {

std::shared_ptr<BackgroundBuild> BackgroundBuild::start(
    std::shared_ptr<backend::DeviceKernels> device, const KernelSpec& spec, uint32_t alias_mask,
    std::shared_ptr<ClientBuilds> counters, size_t stack_bytes) {
  auto build = std::make_shared<BackgroundBuild>();
  build->device_ = std::move(device);
  build->spec_ = backend::OwnedSpec(spec);
  build->alias_mask_ = alias_mask;
  build->counters_ = std::move(counters);
  build->release_ = std::make_shared<Release>();
  // The thread's hold on the build, and through it on everything the build
  // uses. Destroyed with the thread's work: the build goes first, then the
  // release is told. The release is shared, since the build may be gone by
  // then.
  struct Hold {
    explicit Hold(std::shared_ptr<BackgroundBuild> b) : release(b->release_), build(std::move(b)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
      build.reset();
      std::lock_guard lock(release->mutex);
      release->done = true;
      release->changed.notify_all();
    }
    std::shared_ptr<Release> release;
    std::shared_ptr<BackgroundBuild> build;
  };
  auto hold = std::make_shared<Hold>(build);
  const std::weak_ptr<BackgroundBuild> weak = build;
  auto started = start_detached(
      stack_bytes,
      [hold = std::move(hold)] {
        BackgroundBuild& b = *hold->build;
        const KernelSpec& s = b.spec_.get();
        auto kernel =
            obtain_kernel(*b.device_, s, b.alias_mask_, s.key(b.alias_mask_), *b.counters_);
        if (kernel) {
          b.counters_->hold(*kernel);
          b.counters_->obtained(*b.device_, *kernel);
        }
        b.finish(std::move(kernel));
      },
      // Made here: a thread without memory cannot make a message. Runs while
      // the work above still holds the build.
      [weak,
       failure = GpuFault(GpuFault::Kind::OutOfMemory,
                          "kernel " + spec.name +
                              ": its background compile thread ran out of host memory")]() mutable {
        if (auto b = weak.lock()) b->finish(std::unexpected(std::move(failure)));
      });
  if (!started) build->finish(std::unexpected(started.error()));
  return build;
}

std::shared_ptr<BackgroundBuild> BackgroundBuild::finished(
    GpuResult<std::shared_ptr<backend::Kernel>> outcome) {
  auto build = std::make_shared<BackgroundBuild>();
  build->finish(std::move(outcome));
  return build;
}

bool BackgroundBuild::ready() const {
  std::lock_guard lock(mutex_);
  return outcome_.has_value();
}

GpuResult<std::shared_ptr<backend::Kernel>> BackgroundBuild::take() {
  const std::chrono::milliseconds bound = runtime_config().compile_timeout;
  std::unique_lock lock(mutex_);
  // A compile that is stuck leaves its thread to end on its own; the taker
  // hears of it in time.
  backend::WaitBound running(bound);
  if (!backend::wait_within(done_, lock, running, [&] { return outcome_.has_value(); })) {
    return fault(GpuFault::Kind::Compile, "compiling kernel " + spec_.get().name +
                                              " timed out after " + seconds_text(bound));
  }
  if (taken_) return fault(GpuFault::Kind::InvalidArgument, "background kernel already taken");
  taken_ = true;
  return std::exchange(*outcome_, nullptr);
}

bool BackgroundBuild::released() const {
  if (!release_) return true;
  std::lock_guard lock(release_->mutex);
  return release_->done;
}

bool BackgroundBuild::wait_released(backend::WaitBound& bound) const {
  if (!release_) return true;
  std::unique_lock lock(release_->mutex);
  return backend::wait_within(release_->changed, lock, bound, [&] { return release_->done; });
}

void BackgroundBuild::finish(GpuResult<std::shared_ptr<backend::Kernel>> outcome) {
  std::lock_guard lock(mutex_);
  if (outcome_) return;  // the first outcome stands
  outcome_ = std::move(outcome);
  done_.notify_all();
}

}  // namespace lumivex::gpu::compile
