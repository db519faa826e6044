// Where the motion kernels' launches go: the stream's client in the engine, a
// recorder in tests that checks every binding against its buffer and the
// device's offset alignment, and sees the launch sequence of a pass without
// running it. And what is launched: a kernel described once, with its record,
// and compiled once its stream has prepared it, so a frame builds no
// description and looks up no key.
//
// Owns: KernelHandle, MotionKernel, MotionLauncher, ClientLauncher and the
// motion kernels' describe and launch (a launch binds through kernel.hpp's
// launch_kernel, as every family's does). Depends on: the GPU runtime's client
// and kernel descriptions, kernel.hpp. Thread safety: a launcher is used by the
// thread that drives its stream, one at a time; kernels are values, read-only
// once prepared.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <type_traits>

#include "kernels/common/device_form.hpp"
#include "kernels/common/kernel.hpp"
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
// launch shape follows from both; only the block matching and the
// regulariser have forms) and its handle.
template <class Info>
struct MotionKernel : KernelHandle {
  Info info;
  FormOf<Info> form{};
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

// The kernel of a record, described, in `form` where the kernel has device
// forms.
template <KernelInfo Info>
gpu::GpuResult<MotionKernel<Info>> describe(const Info& info,
                                            DeviceForm form = DeviceForm::Direct) {
  MotionKernel<Info> kernel;
  if constexpr (std::is_same_v<FormOf<Info>, DeviceForm>) kernel.form = form;
  auto spec = kernel_spec(info, kernel.form);
  if (!spec) return std::unexpected(spec.error());
  kernel.spec = std::move(*spec);
  kernel.info = info;
  return kernel;
}

// Queues one launch of a described kernel in its form.
template <KernelInfo Info>
gpu::GpuResult<void> launch(MotionLauncher& launcher, const MotionKernel<Info>& kernel,
                            const ArgsOf<Info>& args) {
  return launch_kernel(launcher, kernel, kernel.info, args, kernel.form);
}

// Describes and queues in one go, for one-off launches; a stream describes
// its kernels once, when it is built, and launches those.
template <KernelInfo Info>
gpu::GpuResult<void> launch(MotionLauncher& launcher, const Info& info, const ArgsOf<Info>& args) {
  auto kernel = describe(info);
  if (!kernel) return std::unexpected(kernel.error());
  return launch(launcher, *kernel, args);
}

}  // namespace lumivex::core::kernels::motion
