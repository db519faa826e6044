// Whole YUV frames over one or two streams: the luma stream, the chroma
// stream, both, or one fused 4:4:4 stream, with the planes that no stream
// denoises passing through unchanged and in step.
//
// Owns: PlanarDenoiser (its streams and every queued pass-through plane), the
// render of frames by number in any order (render.cpp), and the reseeding that
// rebuilds its streams' windows after a broken sequence of pushes.
// Depends on: facade/denoiser.hpp, frame/layout.hpp, planar/plane_options.hpp,
// logging.hpp. Thread safety: used by one thread at a time (the front end's
// instance mutex).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lumivex/core/denoiser_error.hpp"
#include "lumivex/core/facade/denoiser.hpp"
#include "lumivex/core/frame/layout.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "lumivex/error.hpp"

namespace lumivex::core {

// Hands each output frame of a flush to its caller, in frame order.
using PlanesSink = std::function<void(Planes)>;

// The source frames of a clip by number, whole, valid until the request that
// asked for them returns, or why one cannot be had.
using PlanesSupply = std::function<Result<const Planes*>(uint64_t frame)>;

// How a frame enters a stream: Denoiser::push_frame_wire or
// Denoiser::push_frame_wire_priming.
using PushOperation =
    std::function<DenoiserResult<void>(Denoiser&, std::span<const PlaneView>, Depth)>;

class PlanarDenoiser {
 public:
  // Streams of the engine's own factory, or of the factory handed in (tests
  // inject scripted ones).
  static Result<PlanarDenoiser> create(const PlaneOptions& options, const FrameLayout& layout);
  static Result<PlanarDenoiser> create(const PlaneOptions& options, const FrameLayout& layout,
                                       const BackendFactory& factory);

  // Not noexcept: moving a std::deque allocates, and a failed allocation
  // must reach the creating call as an error, not end the host's process.
  PlanarDenoiser(PlanarDenoiser&&) = default;
  PlanarDenoiser& operator=(PlanarDenoiser&&) noexcept = default;

  // Pushes one frame into every stream (the planes are only read) and queues
  // the planes no stream takes.
  DenoiserResult<void> push(const Planes& planes);
  DenoiserResult<void> push_with(const Planes& planes, const PushOperation& push);

  // The next output frame, nothing when no stream has one ready.
  DenoiserResult<std::optional<Planes>> recv();

  // Every remaining output frame, in order; afterwards the streams and the
  // pass-through queues are empty.
  DenoiserResult<void> flush(const PlanesSink& sink);

  // The window the front end must supply: that of the first present stream,
  // fixed at creation.
  WindowSpan window_span() const;

  // Empties every stream (the pass-through queues are left alone).
  void reset_streams();

  // Rebuilds the streams from the window around the wanted frame and returns
  // its output. Repeat edges: the window is 2X + 1 frames, the wanted frame in
  // the middle. Shifted edges: a full window, through reseed_window.
  Result<Planes> reseed(std::span<const Planes> frames);

  // Rebuilds the streams from a window cut at the clip's ends (shifted edges
  // only). Without at_end: the output of frames[target]; with at_end: the
  // outputs of target .. n - 1, after draining the streams.
  Result<std::vector<Planes>> reseed_window(std::span<const Planes> frames, size_t target,
                                            bool at_start, bool at_end);

  // The output of clip frame `frame` (of frames 0 .. last), in any order of
  // requests: each stream's Denoiser::render, computing only what the
  // streams do not already hold of its window, from the source frames
  // `supply` gives; the planes no stream takes are frame `frame`'s own. The
  // same frame an ascending run gives, bit for bit. After a failure (a
  // poisoned stream) every stream starts afresh; a broken one stays broken.
  Result<Planes> render(uint64_t frame, uint64_t last, const PlanesSupply& supply);

  const FrameLayout& layout() const { return layout_; }
  uint32_t radius() const { return radius_; }
  const Denoiser* luma() const { return luma_ ? &*luma_ : nullptr; }
  const Denoiser* chroma() const { return chroma_ ? &*chroma_ : nullptr; }
  const Denoiser* fused() const { return fused_ ? &*fused_ : nullptr; }
  size_t luma_passthrough_len() const { return luma_passthrough_.size(); }
  size_t chroma_passthrough_len() const { return chroma_passthrough_.size(); }

 private:
  PlanarDenoiser() = default;

  // The streams through `factory`, or through Denoiser's own factory when it
  // is null.
  static Result<PlanarDenoiser> create_with(const PlaneOptions& options, const FrameLayout& layout,
                                            const BackendFactory* factory);

  void clear_passthrough();
  // Drops the oldest min(entries, count) entries of each queue.
  void drop_passthrough(size_t count);
  // Pushes frames without submitting outputs (the window's earlier part).
  DenoiserResult<void> prime_frames(std::span<const Planes> frames);

  std::optional<Denoiser> luma_;
  std::optional<Denoiser> chroma_;
  std::optional<Denoiser> fused_;
  std::deque<ByteBuffer> luma_passthrough_;
  std::deque<std::pair<ByteBuffer, ByteBuffer>> chroma_passthrough_;
  FrameLayout layout_{};
  uint32_t radius_ = 0;
  WindowSpan span_{};
};

}  // namespace lumivex::core
