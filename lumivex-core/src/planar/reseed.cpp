// Rebuilding the streams' windows after the frame sequence was broken (the
// first request, a jump, a repeat, or any request after a failure).
#include <fmt/format.h>

#include "lumivex/core/planar/planar.hpp"

namespace lumivex::core {
namespace {

// Has the signature push_with expects, so primed frames take the same path through the streams and
// pass-through queues as pushed ones.
DenoiserResult<void> priming_push(Denoiser& d, std::span<const PlaneView> planes, Depth depth) {
  return d.push_frame_wire_priming(planes, depth);
}

std::unexpected<Error> stream_error(const DenoiserError& e) {
  return std::unexpected<Error>(e.to_error());
}

}  // namespace

// Expects freshly reset streams and empty queues. With radius_ 2, four frames are primed and two
// queued planes dropped, so the queue then starts at the third frame. The first refused push ends
// the loop and leaves the streams half primed.
DenoiserResult<void> PlanarDenoiser::prime_frames(std::span<const Planes> frames) {
  for (const Planes& frame : frames) {
    if (auto ok = push_with(frame, priming_push); !ok) return ok;
  }
  // The primed frames' own outputs are never collected: drop their planes
  // for the frames before the target.
  drop_passthrough(radius_);
  return {};
}

// Takes exactly 2x + 1 frames with the target in the middle: x = 2 asks for five, the target at
// index 2. A wrong count is refused before the streams or queues are touched.
Result<Planes> PlanarDenoiser::reseed(std::span<const Planes> frames) {
  const WindowSpan span = window_span();
  const size_t x = span.behind;
  const size_t n = frames.size();
  if (n != 2 * x + 1) {
    return fail(fmt::format("reseed needs a window of {} frames, got {}", 2 * x + 1, n));
  }
  // The count check above leaves x frames on either side of the target, which is what
  // reseed_window demands when both edge flags are false.
  if (span.edges == EdgePadding::Shifted) {
    auto outputs = reseed_window(frames, x, false, false);
    if (!outputs) return std::unexpected(outputs.error());
    if (outputs->empty()) return fail("reseed produced no frame, this is a bug");
    return std::move(outputs->back());
  }

  // recv pairs an output with the front of a queue, so planes left from the old sequence would end
  // up beside the new frames.
  clear_passthrough();
  reset_streams();
  const size_t primed = std::min(n, 2 * static_cast<size_t>(radius_));
  if (auto ok = prime_frames(frames.first(primed)); !ok) return stream_error(ok.error());
  std::optional<Planes> kept;
  // Each output replaces the one before it, so the frame returned is the one the last push brought
  // out.
  for (const Planes& frame : frames.subspan(primed)) {
    if (auto ok = push(frame); !ok) return stream_error(ok.error());
    auto out = recv();
    if (!out) return stream_error(out.error());
    if (out->has_value()) kept = std::move(**out);
  }
  if (!kept) return fail("a full window produced no frame, this is a bug");
  return std::move(*kept);
}

// Returns the target alone, or with at_end the target and the frames after it, in order. at_start
// allows fewer than x frames before the target, at_end fewer than x after it.
Result<std::vector<Planes>> PlanarDenoiser::reseed_window(std::span<const Planes> frames,
                                                          size_t target, bool at_start,
                                                          bool at_end) {
  const WindowSpan span = window_span();
  const size_t x = span.behind;
  const size_t n = frames.size();
  if (span.edges == EdgePadding::Repeat) {
    return fail("reseed_window needs an algorithm with shifted edges, use reseed");
  }
  if (target >= n) {
    return fail(fmt::format("reseed target {} is outside a window of {}", target, n));
  }
  const size_t before = target;
  const size_t after = n - target - 1;
  if (before > x || after > x) {
    return fail(fmt::format("reseed window is longer than the span {}", to_text(span)));
  }
  // With x = 4 and target 2, only two frames come before the target, so the window passes only if
  // at_start is set.
  if ((!at_start && before != x) || (!at_end && after != x)) {
    return fail(
        fmt::format("reseed window does not match the span {} for its edge flags", to_text(span)));
  }

  clear_passthrough();
  reset_streams();
  std::vector<Planes> outputs;
  std::span<const Planes> rest = frames;
  if (!at_start) {
    // By the checks above these are exactly the X frames before the target.
    const size_t primed = std::min(n, 2 * static_cast<size_t>(radius_));
    if (auto ok = prime_frames(frames.first(primed)); !ok) return stream_error(ok.error());
    rest = frames.subspan(primed);
  }
  // With at_start nothing was primed, so every frame is pushed here and outputs of frames before
  // the target may be collected too.
  for (const Planes& frame : rest) {
    if (auto ok = push(frame); !ok) return stream_error(ok.error());
    auto out = recv();
    if (!out) return stream_error(out.error());
    if (out->has_value()) outputs.push_back(std::move(**out));
  }

  if (!at_end) {
    if (outputs.empty()) return fail("a full window produced no frame, this is a bug");
    std::vector<Planes> last;
    last.push_back(std::move(outputs.back()));
    return last;
  }

  // The frames whose outputs are still inside the streams get their
  // pass-through planes back before the drain.
  clear_passthrough();
  // flush takes queued planes from the front, so they go back in frame order. With radius_ 1 and
  // five frames, the last two are queued again.
  const size_t inside = std::min(n, 2 * static_cast<size_t>(radius_));
  for (const Planes& frame : frames.subspan(n - inside)) {
    if (!luma_ && !fused_) luma_passthrough_.push_back(frame.y);
    if (!chroma_ && !fused_) chroma_passthrough_.emplace_back(frame.u, frame.v);
  }
  if (auto ok = flush([&](Planes planes) { outputs.push_back(std::move(planes)); }); !ok) {
    return stream_error(ok.error());
  }
  // Counts the target and the frames after it: five frames with target 2 want three outputs, so of
  // five outputs the first two are erased. The size check keeps the erase range inside the vector.
  const size_t wanted = n - target;
  if (outputs.size() < wanted) {
    return fail("a flushed window produced too few frames, this is a bug");
  }
  outputs.erase(outputs.begin(), outputs.end() - static_cast<ptrdiff_t>(wanted));
  return outputs;
}

}  // namespace lumivex::core
