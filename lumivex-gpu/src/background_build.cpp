/*
 * Compiles a kernel on a detached thread and hands the outcome to one taker. The thread holds a
 * shared pointer to the build, so the build outlives a caller that drops it. The compile, the
 * out-of-memory callback or a failed thread start stores an outcome through finish. Readers look
 * at that outcome under the same mutex, and a taker sleeps on the condition variable until it is
 * there or the configured bound runs out.
 */
#include "background_build.hpp"

#include <chrono>
#include <utility>

#include "compile_thread.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::gpu::detail {

std::shared_ptr<BackgroundBuild> BackgroundBuild::start(std::shared_ptr<DeviceKernels> device,
                                                        const KernelSpec& spec, uint32_t alias_mask,
                                                        std::shared_ptr<ClientBuilds> counters,
                                                        size_t stack_bytes) {
  auto build = std::make_shared<BackgroundBuild>();
  build->device_ = std::move(device);
  build->spec_ = OwnedSpec(spec);
  build->alias_mask_ = alias_mask;
  build->counters_ = std::move(counters);
  // The thread holds the build, and through it everything the build uses.
  auto started = start_detached(
      stack_bytes,
      [build] {
        const KernelSpec& s = build->spec_.get();
        auto kernel = obtain_kernel(*build->device_, s, build->alias_mask_,
                                    s.key(build->alias_mask_), *build->counters_);
        // Done before finish, so a taker that wakes finds the kernel already held by the counters.
        if (kernel) build->counters_->hold(*kernel);
        build->finish(std::move(kernel));
      },
      // Made here: a thread without memory cannot make a message.
      [build,
       failure = GpuFault(GpuFault::Kind::OutOfMemory,
                          "kernel " + spec.name +
                              ": its background compile thread ran out of host memory")]() mutable {
        build->finish(std::unexpected(std::move(failure)));
      });
  // No thread will call finish in this case; without this line a taker would wait out the whole
  // bound.
  if (!started) build->finish(std::unexpected(started.error()));
  return build;
}

std::shared_ptr<BackgroundBuild> BackgroundBuild::finished(
    GpuResult<std::shared_ptr<Kernel>> outcome) {
  auto build = std::make_shared<BackgroundBuild>();
  build->finish(std::move(outcome));
  return build;
}

bool BackgroundBuild::ready() const {
  std::lock_guard lock(mutex_);
  return outcome_.has_value();
}

GpuResult<std::shared_ptr<Kernel>> BackgroundBuild::take() {
  const std::chrono::milliseconds bound = runtime_config().compile_timeout;
  std::unique_lock lock(mutex_);
  // A compile that is stuck leaves its thread to end on its own; the taker
  // hears of it in time.
  if (!done_.wait_for(lock, bound, [&] { return outcome_.has_value(); })) {
    // A timeout leaves taken_ false, so a later take can still get the kernel if the compile ends
    // after all.
    return fault(GpuFault::Kind::Compile, "compiling kernel " + spec_.get().name +
                                              " timed out after " + seconds_text(bound));
  }
  if (taken_) return fault(GpuFault::Kind::InvalidArgument, "background kernel already taken");
  taken_ = true;
  // Leaves a null kernel in outcome_, so ready stays true after the take. The taken_ test above
  // keeps a second caller from receiving that null as a success.
  return std::exchange(*outcome_, nullptr);
}

void BackgroundBuild::finish(GpuResult<std::shared_ptr<Kernel>> outcome) {
  std::lock_guard lock(mutex_);
  if (outcome_) return;  // the first outcome stands
  outcome_ = std::move(outcome);
  done_.notify_all();
}

}  // namespace lumivex::gpu::detail
