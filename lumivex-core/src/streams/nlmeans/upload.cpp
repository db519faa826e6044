// Frame upload of an NL-means stream and its guide frames.
#include <fmt/format.h>

#include "lumivex/core/setup/invariant.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace lumivex::core::streams::nlmeans {
namespace {

Result<void> stage(Result<void> result, const char* name) {
  if (result) return result;
  return std::unexpected(result.error().context(name));
}

}  // namespace

Result<void> NlmDenoiser::push_frame_wire(std::span<const PlaneView> planes,
                                          core::settings::Depth depth) {
  if (params_.prefilter.kind == core::settings::PrefilterMode::Kind::External) {
    return std::unexpected(
        broken_invariant("push_frame_with_reference is required when prefilter == External"));
  }
  if (planes.size() != shape().channels) {
    return std::unexpected(broken_invariant(
        fmt::format("plane count mismatch: expected {}, got {}", shape().channels, planes.size())));
  }
  if (output_depth_ && depth != *output_depth_) {
    return std::unexpected(broken_invariant(
        fmt::format("wire push depth {} does not match the denoiser's output depth {}",
                    to_text(depth), to_text(*output_depth_))));
  }
  // Between frames: a written-out search window that finished compiling takes
  // over from its loop form (the pilot's window among them).
  kernels_.switch_when_ready(window().frames_total);
  // A window keyed by frame number (render) holds no sequence to push on.
  if (window().offset != 0) reset_stream_state();
  return services_.push(planes, depth);
}

Result<void> NlmDenoiser::build_guide_for_slot(uint32_t slot) {
  switch (params_.prefilter.kind) {
    case core::settings::PrefilterMode::Kind::NlmSpatial:
      return stage(run_nlm_spatial_pilot(slot, params_.prefilter.strength_scale),
                   "nlm spatial pilot dispatch failed");
    case core::settings::PrefilterMode::Kind::Bilateral:
      if (!reference().valid()) {
        return std::unexpected(broken_invariant("reference buffer must exist for GPU prefilter"));
      }
      return stage(queue_bilateral(client(), shape(), BilateralArgs::from(params_.prefilter),
                                   input(), reference(), slot, trace()),
                   "bilateral prefilter dispatch failed");
    case core::settings::PrefilterMode::Kind::None:
    case core::settings::PrefilterMode::Kind::External:
      return {};
  }
  return {};
}

}  // namespace lumivex::core::streams::nlmeans
