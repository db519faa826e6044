// The end-of-sequence flush of an NL-means stream.
#include "streams/nlmeans/denoiser.hpp"

namespace lumivex::core::streams::nlmeans {

// An empty optional is not an error: it means the repeated frame has not yet filled the window, as
// with a clip shorter than the window, and the caller should step again.
Result<std::optional<NlmDenoiser::Submitted>> NlmDenoiser::flush_step_gpu() {
  if (auto ok = services_.repeat_newest(); !ok) return std::unexpected(ok.error());
  if (!window().full()) return std::optional<Submitted>();
  return denoise_submit_gpu();
}

Result<void> NlmDenoiser::flush(const std::function<void(FrameOutput)>& sink) {
  // Read once, before the steps push repeats into the window. Steps that yield nothing don't count
  // towards it.
  const uint64_t owed = window().flush_owed();
  for (uint64_t delivered = 0; delivered < owed;) {
    auto step = flush_step_gpu();
    if (!step) return std::unexpected(step.error());
    if (!*step) continue;
    const uint32_t f = (*step)->index;
    const gpu::GpuBuffer* wire = output_depth_ ? &wire_[f] : nullptr;
    auto pending = start_readback(client(), (*step)->output, wire, shape().channels, shape().lanes,
                                  shape().pixels(), output_depth_, trace());
    if (!pending) return std::unexpected(pending.error().context("output read-back failed"));
    if (auto ok = std::move(*pending).wait_into(flush_output_); !ok) {
      return std::unexpected(ok.error().context("output read-back failed"));
    }
    sink(flush_output_);
    ++delivered;
  }
  // Reached once all owed frames were delivered, or at once when none were owed; an error returns
  // earlier and skips it.
  reset_stream_state();
  return {};
}

}  // namespace lumivex::core::streams::nlmeans
