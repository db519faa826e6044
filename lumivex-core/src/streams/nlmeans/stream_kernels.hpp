// Every kernel an NL-means stream launches, compiled when the stream is built
// so no frame waits for a compile and what the device refuses is refused at
// creation: all of them at once on the runtime's compile threads, not one
// after another.
//
// The fused window kernels come in two forms that give identical results (the
// same offsets in the same order with the same arithmetic; see
// kernels/fused_window_source.hpp): a loop over the search window, which
// compiles in a fraction of the time, and the window written out, which runs
// faster on some devices but keeps the driver's compiler busy for seconds. A
// stream starts on the loop form and, where the written-out form pays off
// (KernelForms::unrolled_windows), compiles it on a background thread and switches to it between
// frames once it is ready; since the forms agree bit for bit the switch cannot be seen in the
// output, and random access stays exact.
//
// Owns: TieredWindow and StreamKernels.
// Depends on: the GPU runtime, streams/nlmeans/dispatch.hpp (the descriptions of the
// stream's launches), the main-pass modules and the logging target
// "lumivex_core::kernels"; never on the stream or the facade. Thread safety:
// one thread at a time (the stream's); background compiles touch no client
// and may finish on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernels/common/kernel_forms.hpp"
#include "kernels/nlmeans/fused_window_source.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/nlm_params.hpp"
#include "streams/nlmeans/dispatch.hpp"
#include "streams/nlmeans/main_pass_separable.hpp"
#include "streams/nlmeans/main_pass_temporal.hpp"

namespace lumivex::core::streams::nlmeans {

using kernels::nlmeans::FusedForm;
using kernels::nlmeans::PairGroups;
using kernels::nlmeans::WindowForm;
using streams::prepare_together;

// One fused window kernel of a stream: the loop form, prepared, and the
// written-out form, described, while it compiles in the background and once
// it is ready.
class TieredWindow {
 public:
  TieredWindow() = default;
  TieredWindow(gpu::PreparedKernel loop, KernelRequest unrolled);

  // The form to launch now.
  const gpu::PreparedKernel& current() const { return unrolled_.valid() ? unrolled_ : loop_; }
  WindowForm form() const { return unrolled_.valid() ? WindowForm::Unrolled : WindowForm::Loop; }
  bool valid() const { return loop_.valid(); }

  // Starts compiling the written-out form on a background thread, once.
  void start_unrolled(gpu::GpuClient& client);
  // Takes the written-out form once its compile has finished (waiting for it
  // with `wait`); a failed compile is logged and the loop form kept, since the
  // written-out form only saves time. True when the form changed now.
  bool switch_when_ready(bool wait);
  // Stays on the loop form for good.
  void keep_loop();

 private:
  gpu::PreparedKernel loop_;
  gpu::PreparedKernel unrolled_;
  std::optional<KernelRequest> request_;
  gpu::BackgroundKernel pending_;
};

// The window kernels of a stream's fused road: the centre window of the main
// pass (plain or on the guide ring), the plain window of the NL-means pilot
// when the main pass measures on the guide ring, and the pair window when the
// stream has temporal neighbours. Absent kernels are invalid.
struct WindowKernels {
  TieredWindow single;
  TieredWindow pilot;
  TieredWindow pair;
  // The pair window over the frame's edge groups where the pair launches
  // split (KernelForms::split_pair_window and pair_window_splits; `pair`
  // then covers the inner groups), else invalid.
  gpu::PreparedKernel pair_edge;

  // The pilot's window: its own, or the main one when that is plain too.
  const TieredWindow& pilot_window() const { return pilot.valid() ? pilot : single; }
};

// What a stream launches, fixed at its construction.
struct StreamPlan {
  model::FrameShape shape;
  const model::NlmParams* params = nullptr;
  std::optional<core::settings::Depth>
      wire_depth;          // the depth of pushed and returned frames, if known
  bool separable = false;  // the separable road (else the fused one)
  bool guide = false;      // distances measured on the guide ring
  analysis::motion::PairConfidence pair_confidence;  // what the pair launches bind as confidence
  std::vector<gpu::KernelSpec> stage_specs;  // the per-frame stages' kernels (motion, noise)
  bool main_pass = true;  // the road's kernels (an NL4D stream's services have none)
};

// Every description a stream of this plan compiles with its windows in the
// shape `device` and its pair window split where `split_pair_window` and the
// frame allow: `now` at its creation (the frame and stage kernels, and the
// road's kernels with the windows in their loop form), `unrolled` the
// written-out windows.
struct StreamRequests {
  std::vector<KernelRequest> now;
  std::vector<KernelRequest> unrolled;
};
Result<StreamRequests> stream_kernel_requests(const StreamPlan& plan, kernels::DeviceForm device,
                                              bool split_pair_window);

class StreamKernels {
 public:
  // Compiles the stream's kernels, the fused windows in the shape `forms`
  // names; the written-out windows start compiling in the background where
  // the forms say the device profits from them.
  static Result<StreamKernels> prepare(gpu::GpuClient& client, const StreamPlan& plan,
                                       const kernels::KernelForms& forms);

  // The separable road's kernels (valid only on that road).
  const SeparableKernels& separable() const { return separable_; }
  const WindowKernels& windows() const { return windows_; }

  // Starts compiling the written-out windows now, whatever the device
  // (benchmarks and tests on devices that do not profit from them).
  void start_unrolled(gpu::GpuClient& client);
  // Between frames: the windows whose written-out form is ready switch to it.
  // `frame` is recorded as the frame at which the stream's windows all run
  // written out.
  void switch_when_ready(uint64_t frame);
  // Waits for the written-out forms that are compiling and switches now.
  void settle(uint64_t frame);
  // Keeps the loop forms for good.
  void keep_loop();

  // The form the windows run in now: Unrolled once every window has switched.
  WindowForm window_form() const;
  // The shape of the windows' bodies, fixed when the stream was built (the
  // road's windows, where it has any).
  kernels::DeviceForm device_form() const { return device_form_; }
  // The frame at which the windows switched to the written-out form, if they
  // have.
  std::optional<uint64_t> switched_at() const { return switched_at_; }

 private:
  SeparableKernels separable_;
  WindowKernels windows_;
  kernels::DeviceForm device_form_ = kernels::DeviceForm::Direct;
  std::optional<uint64_t> switched_at_;
};

}  // namespace lumivex::core::streams::nlmeans
