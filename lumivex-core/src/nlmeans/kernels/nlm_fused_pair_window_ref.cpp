/*
 * Adapts the reference variant of the pair kernel to the shared implementation. Each function
 * copies its record into the plain one and passes it on, so checks, constants and body text stay
 * common; what differs is the printed record name, the extra buffer and the flag that selects it.
 */
#include "nlmeans/kernels/nlm_fused_pair_window_ref.hpp"

#include <array>

#include "nlmeans/kernels/launch_shape.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

// Initialised by position, so the list must follow the field order of the plain record; swapping
// two fields of one type would still compile.
NlmFusedPairAccumulateWindowInfo fields_of(const NlmFusedPairAccumulateWindowRefInfo& r) {
  return NlmFusedPairAccumulateWindowInfo{
      r.n,       r.use_confidence, r.width, r.height,   r.channels, r.patch_radius, r.search_radius,
      r.block_x, r.block_y,        r.step,  r.blocks_x, r.blocks_y};
}

}  // namespace

// The size is the same as for the plain kernel: the reference pixels take the place of the input
// pixels in centre_tile and need no array of their own.
uint64_t shared_bytes(const NlmFusedPairAccumulateWindowRefInfo& info) {
  return shared_bytes(fields_of(info));
}

std::string debug_text(const NlmFusedPairAccumulateWindowRefInfo& info) {
  return detail::fused_pair_window_text("NlmFusedPairAccumulateWindowRefInfo", fields_of(info));
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedPairAccumulateWindowRefInfo& info) {
  return detail::fused_pair_window_spec(fields_of(info), true);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedPairAccumulateWindowRefInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& reference,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& max_weight, const gpu::BufferView& conf_fwd,
                            const gpu::BufferView& conf_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, float h2_inv_norm, float noise_offset) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  // The reference buffer goes second, where fused_pair_window_spec declares it.
  const std::array bindings{input, reference, accum, weight_sum, max_weight, conf_fwd, conf_bwd};
  const std::array<gpu::ScalarValue, 5> scalars{frame_t, frame_fwd, frame_bwd, h2_inv_norm,
                                                noise_offset};
  return client.launch(*spec, image_grid(info.width, info.height, spec->group), bindings, scalars);
}

}  // namespace lumivex::core::nlmeans::kernels
