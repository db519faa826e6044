// The end-of-sequence flush of an NL-means stream and the ring view it lends
// the NL4D stream.
#include <algorithm>

#include "nlmeans/denoiser.hpp"

namespace lumivex::core::nlmeans {

Result<std::optional<NlmDenoiser::Submitted>> NlmDenoiser::flush_step_gpu() {
  if (auto ok = duplicate_last_frame(); !ok) return std::unexpected(ok.error());
  window_.grow_window();
  if (!window_.full()) return std::optional<Submitted>();
  return denoise_submit_gpu();
}

Result<void> NlmDenoiser::flush(const std::function<void(FrameOutput)>& sink) {
  const uint64_t owed = window_.flush_owed();
  for (uint64_t delivered = 0; delivered < owed;) {
    auto step = flush_step_gpu();
    if (!step) return std::unexpected(step.error());
    if (!*step) continue;
    const uint32_t f = (*step)->index;
    const gpu::GpuBuffer* wire = output_depth_ ? &wire_[f] : nullptr;
    auto pending = start_readback(client_, (*step)->output, wire, shape_.channels, shape_.lanes,
                                  shape_.pixels(), output_depth_, trace_);
    if (!pending) return std::unexpected(pending.error().context("output read-back failed"));
    if (auto ok = std::move(*pending).wait_into(flush_output_); !ok) {
      return std::unexpected(ok.error().context("output read-back failed"));
    }
    sink(flush_output_);
    ++delivered;
  }
  reset_stream_state();
  return {};
}

DenoiserResult<std::optional<RingView>> NlmDenoiser::submit_machinery(int32_t position) {
  if (!window_.full()) return std::optional<RingView>();
  // The noise update for the position and the motion estimation of every
  // neighbour come first; both need a temporal window with motion
  // compensation, which streams are not built with yet.
  return denoiser_fail(
      DenoiserError::other(Error("submit_machinery requires motion compensation to be active")));
}

}  // namespace lumivex::core::nlmeans
