// The filter instance behind "NLMeans" and "NL4D": its creation from a clip
// and arguments, and the road every frame request takes: the planar
// denoiser's render of frame n from the source frames of n's window, which
// computes only what its streams do not already hold, whatever the order of
// the requests.
//
// Owns: Denoise (the source clip, the instance's planar denoiser, and the
// register of requests waiting for its lock with the frames served for them).
// Depends on: the host's API v4 header,
// params.hpp, frames.hpp, window.hpp and the engine's planar denoiser, cache,
// stack, logging and warm-up. Thread safety: the host calls get_frame_initial and
// get_frame from several worker threads at once; everything mutable sits
// behind the instance mutex, which is never held while source frames are
// fetched or the output frame is built.
#pragma once

#include <VapourSynth4.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "frames.hpp"
#include "lumivex/core/denoiser_options.hpp"
#include "lumivex/core/planar/kernel_key.hpp"
#include "lumivex/core/planar/planar.hpp"
#include "lumivex/core/setup/warmup.hpp"
#include "lumivex/error.hpp"
#include "params.hpp"

namespace lumivex::vs {

class Denoise {
 public:
  // Takes the clip: on failure it is released before the error returns.
  static Result<std::unique_ptr<Denoise>> create(const VSAPI* api, VSNode* clip, FilterKind kind,
                                                 const RawParams& raw);
  // The same with the streams built by another back-end factory (tests
  // drive the frame road with scripted streams through it).
  static Result<std::unique_ptr<Denoise>> create(const VSAPI* api, VSNode* clip, FilterKind kind,
                                                 const RawParams& raw,
                                                 const core::BackendFactory& factory);

  Denoise(const Denoise&) = delete;
  Denoise& operator=(const Denoise&) = delete;
  ~Denoise();

  // The source clip's format, rate, size and length, read afresh.
  const VSVideoInfo* video_info() const;

  // Requests every source frame of n's window. Never fails.
  void get_frame_initial(int n, VSFrameContext* ctx) const;

  // Fetches the window, obtains n's planes under the lock and builds the
  // output frame; releases every fetched frame before returning.
  Result<VSFrame*> get_frame(int n, VSFrameContext* ctx, VSCore* core);

  const core::WindowSpan& span() const { return span_; }

 private:
  // Null: the engine's own factory.
  static Result<std::unique_ptr<Denoise>> create_with(const VSAPI* api, VSNode* clip,
                                                      FilterKind kind, const RawParams& raw,
                                                      const core::BackendFactory* factory);

  struct State {
    core::PlanarDenoiser planar;
    // The unrecoverable error (a broken invariant) that ended this instance:
    // every later request fails with it, without touching the streams.
    std::optional<Error> broken = {};
    // Frames served for requests that waited for the lock, each taken by
    // its own request.
    std::map<int, core::Planes> served_ahead = {};
  };

  Denoise(const VSAPI* api, VSNode* clip, int num_frames, core::WindowSpan span,
          core::FrameLayout layout, State state);

  // The locked body of a request: n's planes or an error.
  Result<core::Planes> render(int n, const FetchedFrames& fetched);
  // Under the lock, before n: the requests waiting for the lock for frames
  // a window or less before n, served in frame order.
  void serve_waiting(int n);
  // Under the lock: an unrecoverable error becomes the instance's for good.
  template <class T>
  Result<T> keep_if_broken(Result<T> result);

  int last() const { return num_frames_ - 1; }

  const VSAPI* api_;
  VSNode* clip_;
  int num_frames_;
  core::WindowSpan span_;
  core::FrameLayout layout_;
  std::mutex mutex_;
  State state_;
  // The requests waiting for `mutex_`, by frame, with the frames they
  // fetched; a request leaves it once it holds the lock, so while the lock
  // is held the frames of every request in it are alive. Behind its own
  // mutex, never taken while waiting for `mutex_`.
  std::mutex waiting_mutex_;
  std::multimap<int, const FetchedFrames*> waiting_;
};

}  // namespace lumivex::vs
