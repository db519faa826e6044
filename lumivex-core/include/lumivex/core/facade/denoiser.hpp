// One denoising stream: frames of one size and channel layout go in one at a
// time and denoised frames come out in the same order, delayed by the
// stream's temporal window.
//
// Owns: Denoiser (its back end, its queue of at most two frames in flight, the
// frames its back end finished ahead of their requests, its poisoned state and
// the unrecoverable error that broke it, if any). Depends on:
// streams/backend.hpp, denoiser_error.hpp, denoiser_options.hpp, accelerate.hpp, device.hpp. Thread
// safety: not shared while in use; the owner serialises every call. Creation probes under the
// process-wide probe lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "lumivex/core/accelerate.hpp"
#include "lumivex/core/denoiser_error.hpp"
#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/core/device.hpp"
#include "lumivex/core/frame/output.hpp"
#include "lumivex/core/streams/backend.hpp"

namespace lumivex::core {

// How the engine chooses an accelerator and builds a back end (the engine's
// own; tests inject scripted ones).
struct BackendFactory;

// What a stream's filter decides for the facade, from the back end's
// parameters: the frames each output needs around it (outputs trail inputs by
// `span.ahead` frames), and whether the first priming push of a fresh stream
// marks the back end primed. Neither field has a default, so each filter says
// both.
struct StreamWindow {
  WindowSpan span;
  bool marks_priming;
};

class Denoiser {
 public:
  // At most this many submitted, uncollected frames: the back end alternates
  // between two output buffers.
  static constexpr size_t kQueueLimit = 2;

  // Probes the accelerators (first), validates the options and the frame
  // size, and builds one back end on the first accelerator that opens.
  static DenoiserResult<Denoiser> create(std::span<const Accelerator> accelerators,
                                         const Device& device, uint32_t width, uint32_t height,
                                         const DenoiserOptions& options);
  static DenoiserResult<Denoiser> create(std::span<const Accelerator> accelerators,
                                         const Device& device, uint32_t width, uint32_t height,
                                         const DenoiserOptions& options,
                                         const BackendFactory& factory);

  // Every refusal of create() that needs no device (the options' rules, the
  // frame size, NL4D's own rules and smallest frame), in create()'s order,
  // without probing. A caller that builds several streams checks them all
  // first, so a refused stream never leaves another one built and running.
  static DenoiserResult<void> check(uint32_t width, uint32_t height,
                                    const DenoiserOptions& options);

  // Not noexcept: moving a std::deque allocates, and a failed allocation
  // must reach the creating call as an error, not end the host's process.
  Denoiser(Denoiser&&) = default;
  Denoiser& operator=(Denoiser&&) noexcept = default;
  ~Denoiser() = default;

  // Uploads one frame and submits one output. Refused while poisoned, and
  // (QueueFull) once the window is full with two outputs waiting.
  DenoiserResult<void> push_frame_wire(std::span<const PlaneView> planes, Depth depth);
  // Uploads one frame without submitting; refills a window after a reseed.
  DenoiserResult<void> push_frame_wire_priming(std::span<const PlaneView> planes, Depth depth);

  // The oldest submitted output, nothing when none is queued. The inner form
  // neither looks at nor sets the poisoned state.
  DenoiserResult<std::optional<FrameOutput>> recv_frame_inner();
  DenoiserResult<std::optional<FrameOutput>> recv_frame();

  // Drains the queue and the back end's delayed frames into the sink, in
  // frame order; afterwards the stream is empty and ready for a new sequence.
  DenoiserResult<void> flush(const FrameSink& sink);
  DenoiserResult<void> flush_inner(const FrameSink& sink);

  // The output of clip frame `frame` of a clip of frames 0 .. last whose
  // planes `supply` gives at `depth`: a frame the back end finished earlier
  // on its way to another, or the back end's render (Backend::render), which
  // computes only what the stream does not already hold of it. In two steps,
  // so that a caller of several streams sets each going before it waits for
  // any, as pushes do: render_submit, then render_collect, which waits for
  // the frame. Refused while poisoned; a failure of either poisons the
  // stream and drops what it held, so the caller resets it before the next
  // request. Starts afresh after pushes.
  DenoiserResult<void> render_submit(uint64_t frame, uint64_t last, Depth depth,
                                     const FrameSupply& supply);
  DenoiserResult<FrameOutput> render_collect();
  // Both steps.
  DenoiserResult<FrameOutput> render(uint64_t frame, uint64_t last, Depth depth,
                                     const FrameSupply& supply);

  // Drops every queued frame (abandoning its read), clears the poisoned
  // state and empties the back end's window. A stream that met an
  // unrecoverable error (a broken invariant) stays broken: every later call
  // fails with that error.
  void reset_stream();

  // NL-means: r behind and ahead, Repeat edges; NL4D: 2r, Shifted edges.
  WindowSpan window_span() const { return window_.span; }

  // The compiles the stream's first launch would set going, set going now
  // (Backend::begin_compiles), for a caller about to queue another stream's
  // work first. Nothing for a poisoned stream.
  void begin_compiles();

  Accelerator accelerator() const { return accelerator_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t temporal_radius() const { return temporal_radius_; }
  uint32_t pushed() const { return pushed_; }
  bool poisoned() const { return poisoned_ || broken_.has_value(); }
  size_t queued() const { return pending_.size(); }
  // Frames finished ahead of their requests and kept for them, and how many
  // may be: two windows' frames and two more, 4r + 4.
  size_t kept_ahead() const { return finished_.size(); }
  size_t kept_ahead_limit() const { return 4 * size_t{temporal_radius_} + 4; }
  std::optional<Depth> output_depth() const { return output_depth_; }

 private:
  Denoiser(std::unique_ptr<Backend> backend, StreamWindow window, uint32_t width, uint32_t height,
           uint32_t temporal_radius, Accelerator accelerator, std::optional<Depth> output_depth);

  void count_push();
  // Poisons the stream (for good when the error is unrecoverable) and wraps
  // the error.
  DenoiserError fail_stream(Error error);
  void note_failure(const DenoiserError& error);
  // Why a call is refused before it starts: broken, or poisoned.
  std::optional<DenoiserError> refusal() const;

  // Declared before the back end so that the back end (with its client and
  // device buffers) is released first.
  std::deque<PendingPtr> pending_;
  std::unique_ptr<Backend> backend_;
  StreamWindow window_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t temporal_radius_ = 0;
  uint32_t pushed_ = 0;
  Accelerator accelerator_ = Accelerator::Vulkan;
  bool poisoned_ = false;
  std::optional<Error> broken_;  // the unrecoverable error, kept across resets
  std::optional<Depth> output_depth_;
  // Frames the back end finished on its way to another (render), by number,
  // until their own request; at most kept_ahead_limit() of them, those
  // farthest from the frame asked for going first.
  std::map<uint64_t, FrameOutput> finished_;
  uint64_t finished_last_ = 0;  // the clip they belong to
  // The frame render_submit set going (or found kept) for render_collect.
  PendingPtr rendering_;
  std::optional<FrameOutput> rendered_;
};

// Refuses frames below 3 x 3: the noise estimate needs one interior pixel.
Result<void> validate_dimensions(uint32_t width, uint32_t height);

}  // namespace lumivex::core
