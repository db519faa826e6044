// The services a stream runs over its window, below both filters' streams:
// its GPU client, its frame ring, its noise reading and its motion
// estimation. Every frame pushed goes into the ring and through the same
// per-frame stages (the noise measurements, the guide frame the stream
// builds, the luma pyramids, the adjacent pair of chained motion); for any
// position of a full window the services measure noise and motion and lend
// the ring (ring_view_at). The NL-means stream runs its main pass on
// top; the NL4D stream runs its collaborative passes on what they lend. A
// stream owns its services; no stream drives another's.
//
// Owns: StreamServices (the client, the ring, the noise reading, the motion
// stages and their launcher, for their life), ServiceOptions,
// stream_kernel_forms, stream_frames,
// largest_binding, check_service_fits. Depends on: the GPU runtime, the noise and motion
// services, model/ and streams/frame_ring.hpp, streams/stream_sizes.hpp;
// never on a stream of its own folder's children. Thread safety: one thread
// at a time (the owning stream's).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "analysis/motion/stages.hpp"
#include "analysis/noise/reading.hpp"
#include "kernels/common/kernel_forms.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/core/denoiser_error.hpp"
#include "lumivex/core/frame/output.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"
#include "model/ring_view.hpp"
#include "model/service_params.hpp"
#include "streams/frame_ring.hpp"
#include "streams/kernel_requests.hpp"
#include "streams/stream_sizes.hpp"

namespace lumivex::core::streams {

using model::ServiceParams;

// What a stream asks of its services beyond its parameters.
struct ServiceOptions {
  // The window's centre may sit at either end of the window (an NL4D
  // stream): neighbours lie up to 2r frames away, so its chains reach that
  // far and, with Auto, it chains from r = 2 on; the clip start is padded by
  // the stream's own schedule, not by repetition; and a centre without a
  // temporal noise reading takes the first later one.
  bool any_position = false;
  // A guide ring beside the frame ring (the NL-means prefilters).
  bool guide = false;
  // The in-place noise statistics with their quadrant fields, and the cell
  // classes' texture cut (an NL4D stream's strength map).
  bool luma_fields = false;
  std::optional<float> flat_texture_cut;
  // The passes follow the noise curve; without, the cell classes are judged
  // against the median noise where the levels fill too few bins for a curve.
  bool follows_curve = true;
  // The form of each kernel family the stream and its services build
  // (stream_kernel_forms).
  kernels::KernelForms forms;
};

// The forms of the kernels a stream on `device` builds: those
// kernel_forms_for chooses for the device, or the direct forms where
// LUMIVEX_KERNEL_FORMS says so (lumivex/core/setup/kernel_forms.hpp).
kernels::KernelForms stream_kernel_forms(const gpu::DeviceProps& device);

// The stream's frames as its messages name them.
StreamFrames stream_frames(const FrameShape& shape, const ServiceParams& params);

// The largest buffer the services bind whole: the frame ring (the guide and
// compensated rings are as large), or the motion pair ring where that is
// larger. `reach`: how far from the aligned frame neighbours are estimated
// (r when not given).
StreamBuffer largest_binding(const FrameShape& shape, const ServiceParams& params,
                             uint64_t alignment, std::optional<uint32_t> reach = std::nullopt);

// Whether the device serves the services of a stream of this shape: element
// indices, workgroups and the motion buffers, with neighbours `reach` frames
// from the estimated position (r when not given). A refusal names the frame
// size or the parameter and the limit.
Result<void> check_service_fits(const gpu::DeviceProps& props, const FrameShape& shape,
                                const ServiceParams& params,
                                std::optional<uint32_t> reach = std::nullopt);

class StreamServices {
 public:
  // The services of frames of width x height with the parameters' channels,
  // lanes and ring; nothing is allocated yet.
  StreamServices(gpu::GpuClient client, const ServiceParams& params, uint32_t width,
                 uint32_t height, const ServiceOptions& options);
  StreamServices(const StreamServices&) = delete;
  StreamServices& operator=(const StreamServices&) = delete;
  // Waits (bounded) for the compiles the stream's client set going, so a
  // stream dropped right after it was built, or part way through its
  // building, leaves nothing compiling in the driver: the device may outlive
  // the stream (another stream holds it) until the process's exit, which
  // tears the driver down under a compile still running.
  ~StreamServices();

  // Building, in this order. Whether the device serves the services
  // (check_service_fits).
  Result<void> check_fits() const;
  // Puts the client in the form that reaches the services' largest binding.
  Result<void> reach_buffers();
  // The ring, the guide ring and the noise buffers; a failure names the
  // buffer.
  Result<void> allocate();
  // The motion stages with their buffers and kernel descriptions.
  Result<void> build_motion();
  // What the services launch: the frame copies, and the stages' kernels
  // (motion, noise). The stream compiles them with its own.
  Result<std::vector<KernelRequest>> copy_requests() const;
  Result<std::vector<gpu::KernelSpec>> stage_specs() const;
  // Both: every kernel the services launch, for a stream that compiles
  // them in one batch with its own.
  Result<std::vector<KernelRequest>> kernel_requests() const;
  // Once those are compiled: the motion stages take their compiled forms,
  // so no frame builds a description or looks one up.
  Result<void> adopt_compiled();
  // The steps above for a stream that adds nothing between them: the
  // checks, the reach, the buffers (a refusal names the stream as `stream`)
  // and the motion stages; then every kernel the services launch compiled.
  Result<void> build(const char* stream);
  Result<void> compile();

  // The stream's guide frames: `build` makes the guide of a slot from its
  // frame (and that frame's own noise measurements, which come first), so a
  // repeated frame's guide is copied from the frame it repeats (when there is
  // a guide ring).
  void set_guide(std::function<Result<void>(uint32_t slot)> build);

  // A pushed frame (the planes of the stream's kind, host wire format) into
  // the next slot, with its per-frame stages; at the clip start of a stream
  // whose centre is its middle frame, r repeats fill the window at once. A
  // failure of a device stage is returned.
  Result<void> push(std::span<const PlaneView> planes, Depth depth);
  // The newest frame repeated into the next slot with its per-frame stages;
  // it joins the window's frames only with repeat_newest.
  Result<void> duplicate_last_frame();
  Result<void> repeat_newest();
  // Repeats the newest frame until the window is full: the flush of a clip
  // shorter than its window.
  Result<void> pad_window();

  // Reads the measurements of window position `position` (r: the centre)
  // back and folds them; only for streams that measure noise.
  Result<void> update_noise(int32_t position);
  // Measures noise and motion for window position p (0 oldest .. 2r newest)
  // and lends the ring; nothing while the window is not full.
  DenoiserResult<std::optional<model::RingView>> ring_view_at(int32_t position);
  // The motion geometry; an error for a stream without motion compensation.
  Result<const analysis::motion::MotionCtx*> motion_ctx() const;

  // Back to an empty window; buffers, parameters and the folded levels stay.
  void reset();

  // Records every kernel the services and their stream queue (none to stop).
  void set_launch_trace(LaunchTrace* trace) { trace_ = trace; }
  LaunchTrace* trace() const { return trace_; }

  gpu::GpuClient& client() { return client_; }
  const gpu::GpuClient& client() const { return client_; }
  const ServiceParams& params() const { return params_; }
  const FrameShape& shape() const { return shape_; }
  uint64_t alignment() const { return alignment_; }
  const ServiceOptions& options() const { return options_; }
  // The form of each kernel family the stream and its services build.
  const kernels::KernelForms& forms() const { return options_.forms; }
  const FrameRing& ring() const { return ring_; }
  const RingWindow& window() const { return ring_.window(); }
  RingWindow& window() { return ring_.window(); }
  analysis::noise::NoiseReading& noise() { return noise_; }
  const analysis::noise::NoiseReading& noise() const { return noise_; }
  const analysis::motion::MotionStages& motion() const { return motion_; }
  kernels::motion::MotionLauncher& launcher() { return launcher_; }

 private:
  // How far neighbours lie from the window position estimated.
  uint32_t reach() const { return (options_.any_position ? 2 : 1) * params_.temporal_radius; }
  Result<void> run_stages(uint32_t slot);

  gpu::GpuClient client_;
  ServiceParams params_;
  ServiceOptions options_;
  FrameShape shape_;
  uint64_t alignment_ = 1;
  FrameRing ring_;
  analysis::noise::NoiseReading noise_;
  analysis::motion::MotionStages motion_;
  // The client as the motion stages launch on it, noting the trace.
  kernels::motion::ClientLauncher launcher_;
  std::function<Result<void>(uint32_t)> build_guide_;
  LaunchTrace* trace_ = nullptr;
};

}  // namespace lumivex::core::streams
