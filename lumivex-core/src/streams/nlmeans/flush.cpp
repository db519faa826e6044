// The end-of-sequence flush of an NL-means stream and the ring view it lends
// the NL4D stream.
#include <algorithm>

#include "lumivex/core/setup/invariant.hpp"
#include "streams/nlmeans/denoiser.hpp"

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

Result<void> NlmDenoiser::pad_window() {
  while (!window_.full()) {
    if (auto ok = duplicate_last_frame(); !ok) return ok;
    window_.grow_window();
  }
  return {};
}

Result<const motion::MotionCtx*> NlmDenoiser::motion_ctx() const {
  const auto& ctx = motion_.layout().mc_ctx;
  if (!ctx) {
    return std::unexpected(
        broken_invariant("motion_ctx called without motion compensation active"));
  }
  return &*ctx;
}

DenoiserResult<std::optional<RingView>> NlmDenoiser::submit_machinery(int32_t position) {
  const auto other = [](Error e) { return denoiser_fail(DenoiserError::other(std::move(e))); };
  if (!window_.full()) return std::optional<RingView>();
  if (reading_.measures()) {
    if (auto ok = update_noise_estimate(position); !ok) return other(ok.error());
  }
  const auto& ctx = motion_.layout().mc_ctx;
  if (!ctx) return other(Error("submit_machinery requires motion compensation to be active"));
  // Buffers the motion layout guarantees; a missing one fails this frame.
  const motion::MotionBuffers& buffers = motion_.buffers();
  if (!buffers.pyramid_input.valid()) {
    return other(broken_invariant("pyramid_input allocated when mc_ctx is Some"));
  }
  if (!buffers.mv_field.valid())
    return other(broken_invariant("mv_field allocated when mc_ctx is Some"));

  RingView view;
  view.centre_slot = window_.position_slot(position);
  const auto last = static_cast<int32_t>(2 * params_.temporal_radius);
  uint32_t k = 0;
  for (int32_t i = 0; i <= last; ++i) {
    if (i == position) continue;
    auto slot =
        motion_.run_motion_estimate(motion_launcher_, window_, sigma0(), position, i - position, k);
    if (!slot) return other(slot.error().context("neighbour motion estimate failed"));
    view.neighbour_slots.push_back(*slot);
    ++k;
  }
  if (!buffers.confidence_buf.valid()) {
    return other(Error("submit_machinery requires HQ temporal confidence to be active"));
  }
  const gpu::GpuBuffer& pyramid = buffers.search_pyramid();
  if (!pyramid.valid()) return other(broken_invariant("pyramid allocated when mc_ctx is Some"));
  view.ring = input_;
  view.mv_field = buffers.mv_field;
  view.confidence = buffers.confidence_buf;
  view.pyramid = pyramid;
  const auto mv_stride = index32(ctx->mv_field_stride() / 4, "a vector field's stride");
  if (!mv_stride) return other(mv_stride.error());
  const auto conf_stride = index32(ctx->confidence_stride() / 4, "a confidence field's stride");
  if (!conf_stride) return other(conf_stride.error());
  view.mv_stride = *mv_stride;
  view.conf_stride = *conf_stride;
  view.ring_len = ring_len();
  return std::optional<RingView>(std::move(view));
}

}  // namespace lumivex::core::nlmeans
