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

#include <array>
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
#include "lumivex/core/streams/backend.hpp"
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

// How a frame written into the ring stands to the frame before it in its
// sequence: what its temporal noise statistics and its motion pair (chained
// estimation) are measured against. Both are measured when first read, so a
// frame written where the window moves back gets them once the frame before
// it is in the ring too.
enum class FrameLink : uint8_t {
  // The first frame of its sequence (the clip's first frame, or the first
  // frame after a reset): its statistics are cleared, and it closes no pair.
  Opens,
  // The frame after the one before it in the sequence, which may be written
  // after it when the window moves back.
  Follows,
  // The frame before it again (a window padded past the clip's end): its
  // statistics are cleared and its pair is no motion.
  Repeats,
};

// A frame of a window keyed by frame number: the planes of the clip frame it
// shows (read only when it is uploaded) and how it stands to the frame before
// it.
struct KeyedFrame {
  SourcePlanes planes;
  FrameLink link = FrameLink::Follows;
};
using KeyedFrames = std::function<Result<KeyedFrame>(int64_t number)>;
// A held frame, by number and slot, about to leave a keyed window.
using LeavingFrame = std::function<Result<void>(int64_t number, uint32_t slot)>;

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

  // Frames by their number in the clip, for a stream that serves frames in
  // any order (model/ring_window.hpp): an empty window whose next frame is
  // frame `first`; the next frame written after the newest; and, on a full
  // window, the frame before the oldest, written over the newest. A repeat
  // is copied from the newest frame (`planes` unread); the others are
  // uploaded. The per-frame stages run as for a pushed frame.
  void restart_at(int64_t first);
  Result<void> write_next(std::span<const PlaneView> planes, Depth depth, FrameLink link);
  Result<void> write_before(std::span<const PlaneView> planes, Depth depth, FrameLink link);
  // Whether the window is full and keyed by frame number.
  bool keyed() const;
  // The number of the frame a slot of a keyed window holds.
  std::optional<int64_t> number_in(uint32_t slot) const;
  // Whether window position `position` of a full window holds the same
  // picture as the position beside it toward the centre (r): a copy (a
  // repeat, or the same frame uploaded again) such as pads the clip's ends,
  // which brings the window nothing it does not hold already. Frames are
  // told apart by a digest of their samples, so every road that pads (the
  // pushes' repeats, a render's or a reseed's uploads of the end frame) is
  // seen alike. The centre itself pads nothing; nothing pads in a stream
  // that keeps no digests (spatial, or NL4D's).
  bool pads(int32_t position) const;
  // Brings a full keyed window to start at frame `first`: writes the frames
  // it lacks at the end it moves toward, the frames at the other end leaving,
  // or, a window away or more (or not keyed), restarts there. `leaving` sees
  // each held frame before its slot is written over or a restart drops it.
  Result<void> hold_window(int64_t first, Depth depth, const KeyedFrames& frames,
                           const LeavingFrame& leaving);

  // Reads the measurements of window position `position` (r: the centre)
  // back and folds them; only for streams that measure noise.
  Result<void> update_noise(int32_t position);
  // Measures the frame at window position `position` of a full window where
  // it is not yet, and queues the read-back of its measurements
  // (NoiseReading::read_early) for the update that makes it the centre: a
  // stream calls it for its next centre (r + 1) before its main pass, so the
  // next frame's reading waits for nothing queued after it. Nothing where
  // the position pads the window, or holds a frame whose statistics cannot
  // be measured yet (the frame before it is not in the ring); only for
  // streams that measure noise.
  Result<void> read_noise_early(int32_t position);
  // The temporal reading, the block levels and the levels of the frame in
  // one slot (measured first where they are not yet).
  Result<analysis::noise::TemporalNoiseReading> read_temporal(uint32_t slot);
  Result<std::array<float, 3>> read_block_levels(uint32_t slot);
  Result<analysis::noise::FoldedLevels> frame_levels(uint32_t slot);
  // The motion pairs between the frames of a full window, for chained
  // estimation: what a motion search over the window reads.
  Result<void> pair_window();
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
  // What the ring knows of the frame in one slot: its count (RingWindow),
  // the digest of its samples (NL-means temporal streams only) and link,
  // and which of its lazily measured stages it has.
  struct HeldFrame {
    std::optional<uint64_t> count;
    std::optional<uint64_t> picture;
    FrameLink link = FrameLink::Opens;
    bool measured = false;  // spatial noise measurement
    bool compared = false;  // temporal statistics against the frame before it
    bool skipped = false;   // skip statistics against the frame two before it
  };

  // How far neighbours lie from the window position estimated.
  uint32_t reach() const { return (options_.any_position ? 2 : 1) * params_.temporal_radius; }
  // The frame of `count` into `slot`, uploaded or (a repeat) copied from
  // slot `from`, with its per-frame stages; the window's counters do not
  // move.
  Result<void> write(std::span<const PlaneView> planes, Depth depth, FrameLink link, uint32_t slot,
                     uint64_t count, uint32_t from);
  // The lazily measured stages of the frame in a slot.
  Result<void> ensure_measured(uint32_t slot);
  Result<void> ensure_compared(uint32_t slot);
  Result<void> ensure_pair(uint32_t slot);
  // The slot of the frame nearest window position `position` whose skip
  // statistics compare it with the frame two before it in the window, three
  // frames of the clip in a row (measured where they are not yet); none
  // where the window holds no such three, or the stream reads no skips.
  Result<std::optional<uint32_t>> ensure_skip_near(int32_t position);
  // Whether `slot` holds the frame of `count`.
  bool holds(uint32_t slot, uint64_t count) const;
  void forget_frames();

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
  std::vector<HeldFrame> held_;  // per ring slot
  // The count of the frame whose pair each pair slot holds (chained
  // estimation).
  std::vector<std::optional<uint64_t>> paired_;
};

}  // namespace lumivex::core::streams
