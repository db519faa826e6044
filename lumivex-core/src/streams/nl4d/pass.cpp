// One collaborative pass of an NL4D stream: the per-pass tables, the
// regularisation of the window's motion fields, the clearing of the
// accumulator slots the schedule names, and the collab_fused launch.
#include <fmt/format.h>

#include "analysis/motion/regularise.hpp"
#include "kernels/collab/collab_zero_accum.hpp"
#include "model/frame_shape.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "streams/nl4d/pass_tables.hpp"
#include "streams/nl4d/records.hpp"

namespace lumivex::core::streams::nl4d {
namespace {

// Sends one host table to the device as raw bytes. The caller gets back a buffer it owns, or the
// client's error with `what` attached, which is how a failed pass tells which of its tables did
// not arrive.
template <class T>
Result<gpu::GpuBuffer> upload(gpu::GpuClient& client, std::span<const T> values, const char* what) {
  auto buffer = client.upload_bytes(std::as_bytes(values));
  if (!buffer) return std::unexpected(buffer.error().error().context(what));
  return std::move(*buffer);
}

}  // namespace

// Reads the services' noise model as it stands at the call, so run_pass asks for fresh tables on
// each pass instead of keeping them.
Result<PassTables> Nl4dDenoiser::next_pass_tables() const {
  const LumaBoost luma{.on = flags_.luma_boost,
                       .flat_boost = params_.flat_boost,
                       .shadow_soften = params_.shadow_soften};
  return pass_tables(params_.services, services_.noise().model(), geometry_, flags_, luma,
                     dct_levels_);
}

// Clears one ring slot's share of both sums. The kernel is bound to the whole of accum_ and wsum_
// and finds the slot through frame_offset, so a wrong slot number would wipe another frame's sums.
// run_pass calls this for the slots its ZeroMode names, and render calls it directly when a slot
// takes another frame or its sums were spoiled.
Result<void> Nl4dDenoiser::zero_slot(uint32_t slot) {
  const auto& info = kernels_.zero;
  const std::string failed = fmt::format("{} dispatch failed", kernel_name(info));
  const auto offset = model::slot_offset(slot, geometry_.pixels());
  if (!offset) return std::unexpected(offset.error().context(failed));
  if (auto ok = kernels::collab::launch(
          client(), info,
          {.accum = accum_.whole(), .wsum = wsum_.whole(), .frame_offset = *offset});
      !ok) {
    return std::unexpected(ok.error().error().context(failed));
  }
  if (trace() != nullptr) trace()->note(kernel_name(info));
  return {};
}

// Runs in a fixed order: host tables, uploads, motion context, regularisation, clearing, then the
// collab_fused launch. The first failure ends the pass, and up to the clearing loop the
// accumulators have not been touched.
Result<void> Nl4dDenoiser::run_pass(const model::RingView& view, ZeroMode zero) {
  const Nl4dGeometry& g = geometry_;
  auto tables = next_pass_tables();
  if (!tables) return std::unexpected(tables.error());

  gpu::GpuClient& c = client();
  auto slots = upload<uint32_t>(c, view.neighbour_slots, "neighbour_slots upload failed");
  if (!slots) return std::unexpected(slots.error());
  auto sigma = upload<float>(c, tables->sigma, "sigma upload failed");
  if (!sigma) return std::unexpected(sigma.error());
  // Held in a member, unlike the other tables, so this pass's noise levels outlast the call. A
  // failed upload returns above and leaves the previous buffer in place.
  sigma_ = std::move(*sigma);
  // Uploaded even when curve_valid is false. The table then holds zeros, and the kernel still gets
  // a buffer for that argument.
  auto curve = upload<float>(c, tables->noise_curve, "noise_curve upload failed");
  if (!curve) return std::unexpected(curve.error());
  // Buffer and mode change together below, so the kernel reads the bound factors under the mode
  // that belongs to them.
  gpu::GpuBuffer map = strength_map_;
  MapMode map_mode = MapMode::Uniform;
  if (tables->map) {
    auto uploaded = upload<float>(c, tables->map->factors, "strength_map upload failed");
    if (!uploaded) return std::unexpected(uploaded.error());
    map = std::move(*uploaded);
    map_mode = tables->map->mode;
  }

  // Fetched even when the regulariser is inactive, so a missing motion context stops the pass
  // before it is counted or clears anything.
  auto motion = services_.motion_ctx();
  if (!motion) return std::unexpected(motion.error());
  // With radius 2 the ring has 5 slots. For a centre in slot 4, NewestSlot gives (2 + 4) % 5 = 1,
  // AllSlots gives 0 to 4, and NoSlot gives an empty list, as in render, which clears slots
  // itself.
  const std::vector<uint32_t> cleared = cleared_slots(zero, view.centre_slot, g.radius);
  ++passes_;

  // The window's own fields are the default. An active regulariser replaces vectors and confidence
  // as a pair, so the kernel never mixes a smoothed field with unsmoothed confidence.
  gpu::GpuBuffer mv_field = view.mv_field;
  gpu::GpuBuffer confidence = view.confidence;
  if (regulariser_.active()) {
    if (auto ok = regulariser_.run(c, **motion, view, g.width, g.height, params_.services,
                                   services_.noise().sigma0(), trace());
        !ok) {
      return ok;
    }
    mv_field = regulariser_.mv_field();
    confidence = regulariser_.confidence();
  }

  // Must come before the launch below, because collab_fused adds into these sums. Slots not listed
  // keep what earlier passes added.
  for (uint32_t s : cleared) {
    if (auto ok = zero_slot(s); !ok) return ok;
  }

  const kernels::collab::fused::CollabFusedArgs args{.ring = view.ring.whole(),
                                                     .mv_field = mv_field.whole(),
                                                     .confidence = confidence.whole(),
                                                     .neighbour_slots = slots->whole(),
                                                     .sigma = sigma_.whole(),
                                                     .noise_curve = curve->whole(),
                                                     .strength_map = map.whole(),
                                                     .dct_profile = dct_profile_.whole(),
                                                     .kaiser = kaiser_.whole(),
                                                     .accum = accum_.whole(),
                                                     .wsum = wsum_.whole(),
                                                     .group_weight = group_weight_.whole(),
                                                     .centre_slot = view.centre_slot,
                                                     .c_min = params_.c_min,
                                                     .lambda_ht = params_.lambda_ht,
                                                     .curve_valid = tables->curve_valid ? 1u : 0u,
                                                     .map_mode = static_cast<uint32_t>(map_mode),
                                                     .weight_scale = tables->weight_scale,
                                                     .accum_scale = accum_scale_,
                                                     .pool_ratio = tables->pool_ratio};
  // Launched with the record and form stored in kernels_. What varies from pass to pass travels in
  // args.
  if (auto ok = queue_collab_fused(c, kernels_, args); !ok) {
    return std::unexpected(ok.error().context(
        fmt::format("{} dispatch failed", kernels::collab::fused::CollabFused::kName)));
  }
  if (trace() != nullptr) trace()->note(kernels::collab::fused::CollabFused::kName);
  return {};
}

}  // namespace lumivex::core::streams::nl4d
