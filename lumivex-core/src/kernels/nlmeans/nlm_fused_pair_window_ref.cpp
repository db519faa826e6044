/*
 * Gives the guide form of the pair window its own record, text, description and launches on top of
 * the plain pair record. Each entry point first converts to the plain record, then to the field
 * groups the shared builder takes, with the guide flag passed separately as true. Both launches
 * end in launch_with, one with a prepared kernel and the other with a fresh description.
 */
#include "kernels/nlmeans/nlm_fused_pair_window_ref.hpp"

#include <array>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

// Positional, so the order must follow the plain record's declaration; most members are uint32_t,
// and a swapped pair would still compile. The trailing members keep their defaults: inner_x and
// inner_y are 1, groups is All, and use_reference stays false, which is why callers state the
// guide form themselves.
NlmFusedPairAccumulateWindowInfo fields_of(const NlmFusedPairAccumulateWindowRefInfo& r) {
  return NlmFusedPairAccumulateWindowInfo{
      r.n,       r.use_confidence, r.width, r.height,   r.channels, r.patch_radius, r.search_radius,
      r.block_x, r.block_y,        r.step,  r.blocks_x, r.blocks_y};
}

constexpr auto kRecord = [](auto& t, const NlmFusedPairAccumulateWindowRefInfo& info) {
  // Two conversions in a row: the local fields_of gives the plain record, then the detail
  // functions split it into shared and pair fields.
  const NlmFusedPairAccumulateWindowInfo plain = fields_of(info);
  fused_window_fields(t, "NlmFusedPairAccumulateWindowRefInfo", detail::fields_of(plain),
                      detail::pair_fields_of(plain), true);
};

// The kernel parameter is generic so that one body serves both a PreparedKernel and a KernelSpec.
gpu::GpuResult<void> launch_with(gpu::GpuClient& client, const auto& kernel,
                                 const NlmFusedPairAccumulateWindowRefInfo& info,
                                 const gpu::BufferView& input, const gpu::BufferView& reference,
                                 const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                                 const gpu::BufferView& max_weight, const gpu::BufferView& conf_fwd,
                                 const gpu::BufferView& conf_bwd, uint32_t frame_t,
                                 uint32_t frame_fwd, uint32_t frame_bwd, float h2_inv_norm,
                                 float noise_offset) {
  // Filled by name because neighbouring views and slots share a type: exchanging conf_fwd with
  // conf_bwd, or frame_fwd with frame_bwd, would compile and pair a frame with the wrong
  // confidence.
  FusedWindowArgs args;
  args.input = input;
  args.reference = reference;
  args.accum = accum;
  args.weight_sum = weight_sum;
  args.max_weight = max_weight;
  args.conf_fwd = conf_fwd;
  args.conf_bwd = conf_bwd;
  args.frame_t = frame_t;
  args.frame_fwd = frame_fwd;
  args.frame_bwd = frame_bwd;
  args.h2_inv_norm = h2_inv_norm;
  args.noise_offset = noise_offset;
  // Covers the whole frame, matching the All group selection that fields_of leaves in place. The
  // block size comes from the same record as the kernel's compile-time fields, so a prepared
  // kernel must have been built from an equal record.
  return launch_record(client, kernel,
                       image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       kRecord, info, args);
}

}  // namespace

uint64_t shared_bytes(const NlmFusedPairAccumulateWindowRefInfo& info) {
  // Resolves to the plain overload, since the guide ring adds nothing to the shared tiles.
  return shared_bytes(fields_of(info));
}

RecordTable<FusedWindowArgs> record_table(const NlmFusedPairAccumulateWindowRefInfo& info) {
  return collect<FusedWindowArgs>(kRecord, info);
}

std::string debug_text(const NlmFusedPairAccumulateWindowRefInfo& info) {
  return record_text(kRecord, info);
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedPairAccumulateWindowRefInfo& info,
                                            WindowForm form) {
  const NlmFusedPairAccumulateWindowInfo plain = fields_of(info);
  // The literal true stands in for use_reference, which is false in the converted record.
  return fused_window_spec("nlm_fused_pair_accumulate_window_ref", detail::fields_of(plain),
                           detail::pair_fields_of(plain), true, form);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedPairAccumulateWindowRefInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& reference,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& max_weight, const gpu::BufferView& conf_fwd,
                            const gpu::BufferView& conf_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, float h2_inv_norm, float noise_offset) {
  return launch_with(client, kernel, info, input, reference, accum, weight_sum, max_weight,
                     conf_fwd, conf_bwd, frame_t, frame_fwd, frame_bwd, h2_inv_norm, noise_offset);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedPairAccumulateWindowRefInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& reference,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& max_weight, const gpu::BufferView& conf_fwd,
                            const gpu::BufferView& conf_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, float h2_inv_norm, float noise_offset) {
  // By description, so the runtime picks the specialisation of the bindings'
  // aliasing.
  auto spec = kernel_spec(info);
  // A description that fails returns its error here, before anything is queued.
  if (!spec) return std::unexpected(spec.error());
  return launch_with(client, *spec, info, input, reference, accum, weight_sum, max_weight, conf_fwd,
                     conf_bwd, frame_t, frame_fwd, frame_bwd, h2_inv_norm, noise_offset);
}

}  // namespace lumivex::core::kernels::nlmeans
