// Where the motion kernels' launches go: the stream's client in the engine, a
// recorder in tests that checks every binding against its buffer and the
// device's offset alignment, and sees the launch sequence of a pass without
// running it.
//
// Owns: MotionLauncher and ClientLauncher. Depends on: the GPU runtime's
// client and kernel descriptions only. Thread safety: a launcher is used by
// the thread that drives its stream, one at a time.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::nlmeans::kernels {

class MotionLauncher {
 public:
  virtual ~MotionLauncher() = default;
  // Queues one launch of `spec`; bindings and scalars in the description's
  // order.
  virtual gpu::GpuResult<void> launch(const gpu::KernelSpec& spec, gpu::LaunchGrid grid,
                                      std::span<const gpu::BufferView> bindings,
                                      std::span<const gpu::ScalarValue> scalars) = 0;
};

// Launches on a client; `on_launch`, when set, hears the name of every kernel
// queued.
class ClientLauncher final : public MotionLauncher {
 public:
  explicit ClientLauncher(gpu::GpuClient& client,
                          std::function<void(std::string_view)> on_launch = {})
      : client_(client), on_launch_(std::move(on_launch)) {}

  gpu::GpuResult<void> launch(const gpu::KernelSpec& spec, gpu::LaunchGrid grid,
                              std::span<const gpu::BufferView> bindings,
                              std::span<const gpu::ScalarValue> scalars) override {
    auto queued = client_.launch(spec, grid, bindings, scalars);
    if (queued && on_launch_) on_launch_(spec.name);
    return queued;
  }

 private:
  gpu::GpuClient& client_;
  std::function<void(std::string_view)> on_launch_;
};

}  // namespace lumivex::core::nlmeans::kernels
