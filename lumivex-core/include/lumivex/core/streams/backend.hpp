// What the facade asks of one stream's back end.
//
// Owns: PendingFrame, Backend. Depends on: frame/output.hpp
// and stream_settings.hpp; the back ends themselves live inside the engine and
// implement Backend (how they are made is the engine's business). Thread
// safety: a back end is driven by one thread at a time (its Denoiser's owner);
// a PendingFrame may be waited on by any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "lumivex/core/frame/output.hpp"
#include "lumivex/core/stream_settings.hpp"
#include "lumivex/error.hpp"

namespace lumivex::core {

// One submitted output frame whose read-back is in flight. Destroying it
// un-waited abandons the read: nothing waits and nothing is reported.
class PendingFrame {
 public:
  virtual ~PendingFrame() = default;
  // Blocks until the frame is on the host. Called at most once.
  virtual Result<FrameOutput> wait() = 0;
};

using PendingPtr = std::unique_ptr<PendingFrame>;
// Each output frame the back end finishes during a flush, in frame order.
using FrameSink = std::function<void(FrameOutput)>;

// The planes of one source frame as a stream takes them (Y; U, V; or Y, U,
// V), in host wire format.
struct SourcePlanes {
  std::array<PlaneView, 3> planes{};
  size_t count = 0;
  std::span<const PlaneView> view() const { return {planes.data(), count}; }
};

// The planes of clip frame `frame`, valid until the request that asked for
// them returns, or why they cannot be had.
using FrameSupply = std::function<Result<SourcePlanes>(uint64_t frame)>;

// One output frame asked for by its number, in a clip of frames 0 .. last
// whose planes come at `depth`.
struct FrameRequest {
  uint64_t frame = 0;
  uint64_t last = 0;
  settings::Depth depth = settings::Depth::Eight;
};

// A frame the back end finished on its way to the one asked for, with its
// number, handed over before the back end lets go of what it held of it.
using FinishedSink = std::function<void(uint64_t frame, FrameOutput)>;

// One stream's back end: an NL-means stream, or an NL4D stream over the
// shared window services, on one accelerator's runtime. It owns its GPU client
// and device buffers for its whole life. Its window span, delay and whether
// priming marks it are not asked of it: the facade decides them from the back
// end's parameters, one alternative at a time (facade/denoiser.cpp).
class Backend {
 public:
  virtual ~Backend() = default;

  // Uploads one frame (the planes of the stream's kind: Y; U, V; or Y, U, V)
  // into the window and runs its per-frame device passes. A failure is
  // returned, naming the pass; the facade then poisons the stream, because
  // ending the host's process over one frame is not ours to decide.
  virtual Result<void> push_frame_wire(std::span<const PlaneView> planes,
                                       settings::Depth depth) = 0;

  // Submits one output frame: none while not ready (window filling, or NL4D
  // passes still owed), a frame in flight (never null), or the failure.
  virtual Result<std::optional<PendingPtr>> denoise_submit() = 0;

  // Finishes the delayed frames into the sink in frame order (NL-means:
  // min(r, n) more; NL4D: min(2r, n) more, n being the frames taken since the
  // last reset), then resets the stream state.
  virtual Result<void> flush(const FrameSink& sink) = 0;

  // Back to an empty window; device buffers stay allocated.
  virtual void reset_stream() = 0;

  // The output of request.frame, computed from the frames `supply` gives,
  // its read-back in flight (never null): exactly what pushing the clip from
  // its first frame gives, computing only what the back end does not already
  // hold of that frame's window (the frames around it with their per-frame
  // stages, and for NL4D each unfinished frame's sums with the passes they
  // hold), so that requests in any order cost what they add. Frames that
  // become complete on the way and would be dropped go to `finished`. A
  // failure is returned; the caller resets the stream before the next
  // request. The caller waits for the frame before the next call. Pushes and
  // renders do not mix: the first of either after the other starts afresh.
  virtual Result<PendingPtr> render(const FrameRequest& request, const FrameSupply& supply,
                                    const FinishedSink& finished) = 0;

  // The passes run since the last reset, and the mark that makes the first
  // submission skip the lead-in passes because the window was primed; the
  // facade sets it only on a stream whose window marks priming (NL4D). No
  // default: a back end says what both mean for it.
  virtual uint64_t passes_run() const = 0;
  virtual void set_primed() = 0;

  // Sets going the compiles its first launch would (GpuClient::begin_compiles):
  // the facade asks it of each stream of a frame before the first stream's
  // work, which may wait on its device (a noise reading), so that streams on
  // devices of their own compile side by side. Never blocks, never fails: a
  // compile not set going now runs at its kernel's first launch.
  virtual void begin_compiles() = 0;
};

}  // namespace lumivex::core
