// Frame upload and the per-frame stages of an NL-means stream.
#include <fmt/format.h>

#include <cstring>

#include "lumivex/core/setup/invariant.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace lumivex::core::nlmeans {
namespace {

Result<void> stage(Result<void> result, const char* name) {
  if (result) return result;
  return std::unexpected(result.error().context(name));
}

}  // namespace

Result<void> NlmDenoiser::push_frame_wire(std::span<const PlaneView> planes, Depth depth) {
  if (params_.prefilter.kind == PrefilterMode::Kind::External) {
    return std::unexpected(
        broken_invariant("push_frame_with_reference is required when prefilter == External"));
  }
  if (planes.size() != shape_.channels) {
    return std::unexpected(broken_invariant(
        fmt::format("plane count mismatch: expected {}, got {}", shape_.channels, planes.size())));
  }
  if (output_depth_ && depth != *output_depth_) {
    return std::unexpected(broken_invariant(
        fmt::format("wire push depth {} does not match the denoiser's output depth {}",
                    to_text(depth), to_text(*output_depth_))));
  }
  const uint64_t plane_bytes = shape_.pixels() * depth_wire_bytes(depth);
  upload_staging_.clear();
  for (const PlaneView& plane : planes) {
    if (plane.size() != plane_bytes) {
      return std::unexpected(broken_invariant(
          fmt::format("plane size mismatch: expected {}, got {}", plane_bytes, plane.size())));
    }
    const size_t at = upload_staging_.size();
    upload_staging_.resize(at + plane.size());
    std::memcpy(upload_staging_.data() + at, plane.data(), plane.size());
  }
  // The unpack kernel reads whole 32-bit words.
  upload_staging_.resize((upload_staging_.size() + 3) / 4 * 4, std::byte{0});

  // Between frames: a written-out search window that finished compiling takes
  // over from its loop form (the pilot's window among them).
  kernels_.switch_when_ready(window_.frames_total);
  const uint32_t slot = window_.next_slot();
  // One upload buffer for the stream's life: the write is queued after the
  // previous frame's unpack, which still reads the old contents.
  if (upload_.size() != upload_staging_.size()) {
    auto buffer = client_.alloc_bytes(upload_staging_.size());
    if (!buffer) return std::unexpected(buffer.error().error().context("frame upload failed"));
    upload_ = std::move(*buffer);
  }
  if (auto ok = client_.write_bytes(upload_.whole(), upload_staging_); !ok) {
    return std::unexpected(ok.error().error().context("frame upload failed"));
  }
  if (auto ok = queue_unpack_wire(client_, shape_, upload_, input_, slot, depth, trace_); !ok) {
    return stage(ok, "frame unpack dispatch failed");
  }
  return run_post_upload_stages(slot);
}

Result<void> NlmDenoiser::run_post_upload_stages(uint32_t slot) {
  if (auto ok = reading_.measure_slot(client_, input_, slot, trace_); !ok) return ok;
  // The first frame since a reset has no predecessor to be compared with.
  if (window_.frame_count == 0) {
    if (auto ok = reading_.clear_temporal(client_, slot, trace_); !ok) return ok;
  } else if (auto ok =
                 reading_.compare_slots(client_, input_, slot, window_.previous_slot(slot), trace_);
             !ok) {
    return ok;
  }
  // The first output frame, and the guide frames before it, already use a
  // measured strength and noise offset.
  if (window_.window_fill == 0 && reading_.measures()) {
    if (auto ok = reading_.seed(client_, slot); !ok) return ok;
  }
  if (auto ok = build_guide_for_slot(slot); !ok) return ok;
  if (auto ok = build_pyramids_for_slot(slot); !ok) return ok;
  if (auto ok = build_confidence_pyramid_for_slot(slot); !ok) return ok;
  // Chained motion measures the pair this frame closes before the count
  // moves on: the count selects its pair slot.
  if (auto ok = motion_.analyse_adjacent_pair(motion_launcher_, window_.frame_count, slot); !ok) {
    return ok;
  }

  window_.count_push();
  // The clip start is padded by repetition so the window fills at once.
  const uint32_t repeats = window_.prefill_repeats(skip_prefill_);
  for (uint32_t i = 0; i < repeats; ++i) {
    if (auto ok = duplicate_last_frame(); !ok) return ok;
    window_.grow_window();
  }
  return {};
}

Result<void> NlmDenoiser::build_guide_for_slot(uint32_t slot) {
  switch (params_.prefilter.kind) {
    case PrefilterMode::Kind::NlmSpatial:
      return stage(run_nlm_spatial_pilot(slot, params_.prefilter.strength_scale),
                   "nlm spatial pilot dispatch failed");
    case PrefilterMode::Kind::Bilateral:
      if (!reference_.valid()) {
        return std::unexpected(broken_invariant("reference buffer must exist for GPU prefilter"));
      }
      return stage(queue_bilateral(client_, shape_, BilateralArgs::from(params_.prefilter), input_,
                                   reference_, slot, trace_),
                   "bilateral prefilter dispatch failed");
    case PrefilterMode::Kind::None:
    case PrefilterMode::Kind::External:
      return {};
  }
  return {};
}

// Each does nothing when the stream keeps no such pyramid.
Result<void> NlmDenoiser::build_pyramids_for_slot(uint32_t slot) {
  return motion_.build_pyramids_for_slot(motion_launcher_, slot);
}

Result<void> NlmDenoiser::build_confidence_pyramid_for_slot(uint32_t slot) {
  return motion_.build_confidence_pyramid_for_slot(motion_launcher_, slot);
}

Result<void> NlmDenoiser::duplicate_last_frame() {
  const uint32_t len = ring_len();
  const uint32_t dst = window_.next_slot();
  const uint32_t src = window_.previous_slot(dst);
  if (auto ok = copy_frame_into_slot(input_, dst, input_, src, len); !ok) {
    return stage(ok, "frame repeat copy failed");
  }
  if (params_.prefilter.kind == PrefilterMode::Kind::NlmSpatial) {
    if (auto ok = run_nlm_spatial_pilot(dst, params_.prefilter.strength_scale); !ok) {
      return stage(ok, "nlm spatial pilot dispatch failed");
    }
  } else if (reference_.valid()) {
    if (auto ok = copy_frame_into_slot(reference_, dst, reference_, src, len); !ok) {
      return stage(ok, "guide repeat copy failed");
    }
  }
  if (auto ok = build_pyramids_for_slot(dst); !ok) return ok;
  if (auto ok = build_confidence_pyramid_for_slot(dst); !ok) return ok;
  if (auto ok = reading_.measure_slot(client_, input_, dst, trace_); !ok) return ok;
  if (auto ok = reading_.clear_temporal(client_, dst, trace_); !ok) return ok;
  // Two equal frames have no motion between them.
  if (auto ok = motion_.zero_adjacent_pair(motion_launcher_, window_.frame_count); !ok) return ok;
  window_.count_repeat();
  return {};
}

Result<void> NlmDenoiser::copy_frame_into_slot(const gpu::GpuBuffer& dst, uint32_t dst_slot,
                                               const gpu::GpuBuffer& src, uint32_t src_slot,
                                               uint32_t src_slots) {
  const uint64_t e = shape_.frame_floats();
  const auto length = index32(e, "a frame's floats");
  if (!length) return std::unexpected(length.error());
  const auto from = slot_offset(src_slot, e);
  if (!from) return std::unexpected(from.error());
  const auto to = slot_offset(dst_slot, e);
  if (!to) return std::unexpected(to.error());
  return queue_copy(client_, float_view(src, src_slots * e), float_view(dst, ring_len() * e),
                    *length, *from, *to, trace_);
}

}  // namespace lumivex::core::nlmeans
