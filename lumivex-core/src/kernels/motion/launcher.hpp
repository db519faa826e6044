// Where the motion kernels' launches go: the stream's client in the engine, a
// recorder in tests that checks every binding against its buffer and the
// device's offset alignment, and sees the launch sequence of a pass without
// running it. And what is launched: a kernel described once, with its record,
// and compiled once its stream has prepared it, so a frame builds no
// description and looks up no key.
//
// Owns: KernelHandle, MotionKernel, MotionLauncher, ClientLauncher and the
// describe-and-launch helper (a launch binds through record_table.hpp's
// launch_record, as every family's does). Depends on: the GPU runtime's client and
// kernel descriptions only. Thread safety: a launcher is used by the thread
// that drives its stream, one at a time; kernels are values, read-only once
// prepared.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "kernels/common/device_form.hpp"
#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {

// A kernel's description and, once a client has prepared it, its compiled
// form; until then launches go by the description.
struct KernelHandle {
  gpu::KernelSpec spec;
  gpu::PreparedKernel prepared;
};

// One motion kernel: its argument record and the form it was built in (the
// launch shape follows from both; only the block matching has two forms) and
// its handle.
template <class Info>
struct MotionKernel : KernelHandle {
  Info info;
  DeviceForm form = DeviceForm::Direct;
};

class MotionLauncher {
 public:
  virtual ~MotionLauncher() = default;
  // Queues one launch of `kernel`; bindings and scalars in the description's
  // order.
  virtual gpu::GpuResult<void> launch(const KernelHandle& kernel, gpu::LaunchGrid grid,
                                      std::span<const gpu::BufferView> bindings,
                                      std::span<const gpu::ScalarValue> scalars) = 0;
};

// Launches on a client, the compiled form when there is one; `on_launch`,
// when set, hears the name of every kernel queued.
class ClientLauncher final : public MotionLauncher {
 public:
  explicit ClientLauncher(gpu::GpuClient& client,
                          std::function<void(std::string_view)> on_launch = {})
      : client_(client), on_launch_(std::move(on_launch)) {}

  gpu::GpuResult<void> launch(const KernelHandle& kernel, gpu::LaunchGrid grid,
                              std::span<const gpu::BufferView> bindings,
                              std::span<const gpu::ScalarValue> scalars) override {
    auto queued = kernel.prepared.valid() ? client_.launch(kernel.prepared, grid, bindings, scalars)
                                          : client_.launch(kernel.spec, grid, bindings, scalars);
    if (queued && on_launch_) on_launch_(kernel.spec.name);
    return queued;
  }

 private:
  gpu::GpuClient& client_;
  std::function<void(std::string_view)> on_launch_;
};

// The kernel of a record, described (its kernel_spec is found beside the
// record's type), in `form` where the kernel has forms.
template <class Info>
gpu::GpuResult<MotionKernel<Info>> describe(const Info& info,
                                            DeviceForm form = DeviceForm::Direct) {
  gpu::GpuResult<gpu::KernelSpec> spec;
  if constexpr (requires { kernel_spec(info, form); }) {
    spec = kernel_spec(info, form);
  } else {
    spec = kernel_spec(info);
    form = DeviceForm::Direct;
  }
  if (!spec) return std::unexpected(spec.error());
  MotionKernel<Info> kernel;
  kernel.spec = std::move(*spec);
  kernel.info = info;
  kernel.form = form;
  return kernel;
}

// Describes and queues in one go, for one-off launches; a stream describes
// its kernels once, when it is built, and launches those. A record names its
// launch arguments as Info::Args.
template <class Info>
gpu::GpuResult<void> launch(MotionLauncher& launcher, const Info& info,
                            const typename Info::Args& args) {
  auto kernel = describe(info);
  if (!kernel) return std::unexpected(kernel.error());
  return launch(launcher, *kernel, args);
}

}  // namespace lumivex::core::kernels::motion
