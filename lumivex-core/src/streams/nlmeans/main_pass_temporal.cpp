/*
 * Queues the launches that weigh pairs of temporal neighbours against a centre frame, and
 * describes the kernel they run. One info builder serves both the description a kernel is prepared
 * from and the launches that later use it, so the two are put together the same way. Window
 * positions become ring slots, the pair's buffers and scalars are bound, and one or two launches
 * per pair go into accumulators shared by the whole pass. The first refused launch ends the
 * sequence.
 */
#include "streams/nlmeans/main_pass_temporal.hpp"

#include "kernels/nlmeans/nlm_fused_pair_window.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::streams::nlmeans {
namespace {

using kernels::nlmeans::NlmFusedPairAccumulateWindowArgs;
using kernels::nlmeans::PairGroups;

// Every fused launch of a stream uses 32 x 8 workgroups.
constexpr uint32_t kBlockX = 32;
constexpr uint32_t kBlockY = 8;

// Only the layout of the confidence grid enters here, not its two buffers, which are bound per
// launch. A kernel therefore has to be prepared with the same step, block counts and inner sizes
// that its launches pass.
kernels::nlmeans::NlmFusedPairAccumulateWindowInfo pair_info(
    const model::FrameShape& shape, uint32_t patch_radius, uint32_t search_radius,
    bool with_reference, const analysis::motion::PairConfidence& confidence,
    kernels::nlmeans::PairGroups groups) {
  return {.n = shape.lanes,
          .use_confidence = confidence.use_confidence,
          .width = shape.width,
          .height = shape.height,
          .channels = shape.channels,
          .patch_radius = patch_radius,
          .search_radius = search_radius,
          .block_x = kBlockX,
          .block_y = kBlockY,
          .step = confidence.step,
          .blocks_x = confidence.blocks_x,
          .blocks_y = confidence.blocks_y,
          .inner_x = confidence.inner_x,
          .inner_y = confidence.inner_y,
          .use_reference = with_reference,
          .groups = groups};
}

}  // namespace

bool pair_window_splits(const model::FrameShape& shape, uint32_t patch_radius,
                        uint32_t search_radius) {
  // The probe passes no guide, no confidence and the default groups, so the answer depends on
  // frame shape and radii alone.
  return kernels::nlmeans::pair_groups_split(kernels::nlmeans::detail::fields_of(
      pair_info(shape, patch_radius, search_radius, false, {}, {})));
}

Result<void> queue_fused_pair_window(gpu::GpuClient& client, const model::FrameShape& shape,
                                     const LaunchCtx& ctx, const FusedPairPass& pass,
                                     uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd,
                                     const analysis::motion::PairConfidence& confidence,
                                     const PairKeep& keep, model::LaunchTrace* trace) {
  if (pass.input == nullptr)
    return std::unexpected(broken_invariant("the pair pass has a value ring"));
  const gpu::BufferView ring = model::float_view(*pass.input, ctx.ring_length);
  const gpu::BufferView accum = model::float_view(pass.acc.accum, ctx.frame_length);
  const gpu::BufferView weight_sum = model::float_view(pass.acc.weight_sum, ctx.pixels);
  const gpu::BufferView max_weight = model::float_view(pass.acc.max_weight, ctx.pixels);
  // This one flag picks both the reference binding and use_reference in the kernel info, so the
  // two cannot disagree; without a guide an empty view is bound.
  const bool guided = pass.reference != nullptr;
  const NlmFusedPairAccumulateWindowArgs args{
      .input = ring,
      .reference = guided ? model::float_view(*pass.reference, ctx.ring_length) : gpu::BufferView{},
      .accum = accum,
      .weight_sum = weight_sum,
      .max_weight = max_weight,
      .conf_fwd = confidence.conf_fwd,
      .conf_bwd = confidence.conf_bwd,
      .frame_t = frame_t,
      .frame_fwd = frame_fwd,
      .frame_bwd = frame_bwd,
      .h2_inv_norm = pass.h2_inv_norm,
      .noise_offset = pass.noise_offset,
      .keep_fwd = keep.fwd,
      .keep_bwd = keep.bwd};
  // A split pass launches the inner groups and then the edge groups: each
  // pixel belongs to one group, so the two leave what one launch leaves.
  const bool split = pass.edge_kernel.valid();
  // Both halves of a split pass share the same args and differ in kernel and groups. A name enters
  // the trace after its launch was accepted, so a refused launch leaves none.
  const auto queue = [&](const gpu::PreparedKernel& kernel, PairGroups groups) -> Result<void> {
    const auto info =
        pair_info(shape, pass.patch_radius, pass.search_radius, guided, confidence, groups);
    const gpu::GpuResult<void> queued = launch(client, kernel, info, args);
    if (!queued) return std::unexpected(queued.error().error());
    if (trace != nullptr) trace->note(kernel_name(info));
    return {};
  };
  // The validity of edge_kernel alone decides the split: when it is set, kernel must have been
  // prepared for the inner groups, otherwise for all groups.
  if (auto ok = queue(pass.kernel, split ? PairGroups::Inner : PairGroups::All); !ok) return ok;
  if (split) return queue(pass.edge_kernel, PairGroups::Edge);
  return {};
}

Result<void> run_fused_temporal_pairs(
    gpu::GpuClient& client, const model::FrameShape& shape, const LaunchCtx& ctx,
    const model::RingWindow& window, const FusedPairPass& pass,
    const std::function<analysis::motion::PairConfidence(int32_t)>& confidence_of,
    const std::function<PairKeep(int32_t)>& keep_of, model::LaunchTrace* trace) {
  const int32_t r = static_cast<int32_t>(window.radius);
  const uint32_t centre = window.position_slot(r);
  for (int32_t dt = -r; dt < 0; ++dt) {
    // keep_of is asked first, so confidence_of is not called for a skipped pair. Both functions
    // are called untested and must be set.
    const PairKeep keep = keep_of(dt);
    if (!keep.any()) continue;
    // With r = 2, dt = -2 pairs positions 0 and 4, then dt = -1 pairs 1 and 3, around the centre
    // at 2.
    const uint32_t frame_fwd = window.position_slot(r + dt);
    const uint32_t frame_bwd = window.position_slot(r - dt);
    if (auto ok = queue_fused_pair_window(client, shape, ctx, pass, centre, frame_fwd, frame_bwd,
                                          confidence_of(dt), keep, trace);
        !ok) {
      return ok;
    }
  }
  return {};
}

Result<PairWindowRequest> fused_pair_window_spec(const model::FrameShape& shape,
                                                 uint32_t patch_radius, uint32_t search_radius,
                                                 bool with_reference,
                                                 const analysis::motion::PairConfidence& confidence,
                                                 kernels::nlmeans::FusedForm form,
                                                 kernels::nlmeans::PairGroups groups) {
  const auto info =
      pair_info(shape, patch_radius, search_radius, with_reference, confidence, groups);
  auto spec = kernel_spec(info, form);
  if (!spec) return std::unexpected(spec.error().error());
  // Two views alias when they share a buffer and their half-open ranges overlap: offsets 0 and 0
  // with size 4 do, while 0 and 256 with size 256 do not, since 256 < 256 fails.
  const bool aliased =
      confidence.conf_fwd.buffer.impl() != nullptr &&
      confidence.conf_fwd.buffer.impl() == confidence.conf_bwd.buffer.impl() &&
      confidence.conf_fwd.offset < confidence.conf_bwd.offset + confidence.conf_bwd.size &&
      confidence.conf_bwd.offset < confidence.conf_fwd.offset + confidence.conf_fwd.size;
  const uint32_t mask = aliased ? alias_mask(info) : 0u;
  return PairWindowRequest{.spec = std::move(*spec), .alias_mask = mask};
}

}  // namespace lumivex::core::streams::nlmeans
