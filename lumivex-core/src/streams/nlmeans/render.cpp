// An NL-means stream serving frames by number: the window of the frame asked
// for brought into the ring, then one output frame.
#include <algorithm>

#include "lumivex/core/setup/invariant.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace lumivex::core::streams::nlmeans {

Result<Pending> NlmDenoiser::render(const FrameRequest& request, const FrameSupply& supply) {
  const auto r = static_cast<int64_t>(params_.temporal_radius);
  const auto last = static_cast<int64_t>(request.last);
  const auto n = static_cast<int64_t>(request.frame);
  if (n > last) return std::unexpected(broken_invariant("a requested frame lies in its clip"));
  // A window held for a clip of another length holds other frames.
  if (!services_.keyed() || rendered_last_ != request.last) reset_stream_state();
  rendered_last_ = request.last;
  // Past the clip's ends the window repeats its first and last frames, as
  // the pushes of an ascending run do; each written frame follows the one
  // before it, whose statistics and pairs are read only where it is in the
  // window too.
  const KeyedFrames frames = [&](int64_t number) -> Result<KeyedFrame> {
    auto planes = supply(static_cast<uint64_t>(std::clamp<int64_t>(number, 0, last)));
    if (!planes) return std::unexpected(planes.error());
    return KeyedFrame{.planes = *planes, .link = FrameLink::Follows};
  };
  // Nothing of a leaving frame outlives it.
  const LeavingFrame leaving = [](int64_t, uint32_t) -> Result<void> { return {}; };
  if (auto ok = services_.hold_window(n - r, request.depth, frames, leaving); !ok) {
    return std::unexpected(ok.error());
  }
  auto submitted = denoise_submit();
  if (!submitted) return std::unexpected(submitted.error());
  if (!*submitted) return std::unexpected(broken_invariant("a held window is full"));
  return std::move(**submitted);
}

}  // namespace lumivex::core::streams::nlmeans
