// The schedule of an NL4D stream in motion: the passes of each submit, the
// normalisation of a finished frame with its read-back, and the flush.
#include <fmt/format.h>

#include "kernels/collab/collab_normalise.hpp"
#include "lumivex/core/setup/invariant.hpp"
#include "model/frame_shape.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "streams/nl4d/records.hpp"

namespace lumivex::core::streams::nl4d {

Result<model::RingView> Nl4dDenoiser::ring_view_at(uint32_t position) {
  auto view = services_.ring_view_at(static_cast<int32_t>(position));
  if (!view) return std::unexpected(view.error().to_error());
  // The schedule asks for a view only of a full ring: a frame-path invariant,
  // which fails this frame rather than the host.
  if (!*view) return std::unexpected(broken_invariant("the ring is full whenever a pass runs"));
  return std::move(**view);
}

// Launches the normalise kernel on the accumulators, with the ring read at the slot's offset, and
// reports which of the two output buffers it wrote so that the caller can pick the matching wire
// buffer.
Result<Nl4dDenoiser::Normalised> Nl4dDenoiser::normalise_region(uint32_t slot) {
  const auto& info = kernels_.normalise;
  const std::string failed = fmt::format("{} dispatch failed", kernel_name(info));
  const auto frame_offset = model::slot_offset(slot, geometry_.pixels());
  if (!frame_offset) return std::unexpected(frame_offset.error().context(failed));
  const uint32_t i = static_cast<uint32_t>(out_toggle_);
  // Successive frames take buffers 0, 1, 0, so a frame still being read back is not overwritten by
  // the next one. The flip comes before the launch, so a failed launch uses up its turn too.
  out_toggle_ = 1 - out_toggle_;
  if (auto ok = kernels::collab::launch(client(), info,
                                        {.accum = accum_.whole(),
                                         .wsum = wsum_.whole(),
                                         .output = output_[i].whole(),
                                         .ring = services_.ring().frames().whole(),
                                         .frame_offset = *frame_offset});
      !ok) {
    return std::unexpected(ok.error().error().context(failed));
  }
  if (trace() != nullptr) trace()->note(kernel_name(info));
  return Normalised{.output = output_[i], .index = i};
}

Result<streams::Pending> Nl4dDenoiser::read_back_slot(uint32_t slot) {
  auto normalised = normalise_region(slot);
  if (!normalised) return std::unexpected(normalised.error());
  const gpu::GpuBuffer* wire = output_depth_ ? &wire_[normalised->index] : nullptr;
  auto pending =
      streams::start_readback(client(), normalised->output, wire, geometry_.channels,
                              geometry_.stored_ch, geometry_.pixels(), output_depth_, trace());
  if (!pending) return std::unexpected(pending.error().context("output read-back failed"));
  return std::move(*pending);
}

// Runs the passes that are due on a full window, then normalises and starts the read-back of the
// frame they finished. An error returns at once, with the earlier passes of this submit already
// launched.
Result<std::optional<streams::Pending>> Nl4dDenoiser::denoise_submit() {
  const uint32_t r = geometry_.radius;
  if (!services_.window().full()) return std::optional<streams::Pending>();
  uint32_t centre = 0;
  for (const PassStep& step : submit_passes(r, passes_, skip_priming_)) {
    auto view = ring_view_at(step.position);
    if (!view) return std::unexpected(view.error());
    // Overwritten at each step, so finished_slot receives the centre of the last pass.
    centre = view->centre_slot;
    if (auto ok = run_pass(*view, step.zero); !ok) return std::unexpected(ok.error());
  }
  // The passes have run by now; an empty result here says only that no frame is finished yet.
  if (!submit_emits(passes_, r)) return std::optional<streams::Pending>();
  auto pending = read_back_slot(finished_slot(centre, r));
  if (!pending) return std::unexpected(pending.error());
  return std::optional<streams::Pending>(std::move(*pending));
}

Result<void> Nl4dDenoiser::flush(const std::function<void(FrameOutput)>& sink) {
  // Planned before pad_window, so it rests on the frame count at the start of the flush.
  const FlushPlan plan = plan_flush(geometry_.radius, services_.window().frames_total, passes_);
  if (plan.pad) {
    if (auto ok = services_.pad_window(); !ok) return ok;
  }
  for (const PassStep& step : plan.passes) {
    auto view = ring_view_at(step.position);
    if (!view) return std::unexpected(view.error());
    if (auto ok = run_pass(*view, step.zero); !ok) return ok;
  }
  // With first_emitted 3 and emitted 2, positions 3 and 4 are read; with emitted 0 the sink is not
  // called.
  for (uint32_t p = plan.first_emitted; p < plan.first_emitted + plan.emitted; ++p) {
    auto pending = read_back_slot(services_.window().position_slot(p));
    if (!pending) return std::unexpected(pending.error());
    // Each frame is waited for before the next is normalised, so one host buffer serves them all;
    // the sink takes its argument by value.
    if (auto ok = std::move(*pending).wait_into(flush_output_); !ok) {
      return std::unexpected(ok.error().context("output read-back failed"));
    }
    sink(flush_output_);
  }
  // Reached only once every owed frame is delivered; the error returns above skip it.
  reset_stream();
  return {};
}

}  // namespace lumivex::core::streams::nl4d
