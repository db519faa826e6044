/*
 * Serves the guide-frame window through the single window's code by converting its record to the
 * plain one and passing the guide flag as a literal true. One table function, kRecord, is behind
 * the record table, the debug text and the launch, so all three go by the same fields. A launch
 * gathers the caller's buffers and scalars into one argument record and queues it over a grid
 * sized from the same info.
 */
#include "kernels/nlmeans/nlm_fused_single_window_ref.hpp"

#include <array>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/prepared_launch.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

NlmFusedSingleWindowInfo fields_of(const NlmFusedSingleWindowRefInfo& r) {
  // The values are matched by position, so their order must follow the plain record's; swapping
  // two uint32_t fields would still compile. use_reference is left out and stays false, so kRecord
  // and kernel_spec have to pass true themselves.
  return NlmFusedSingleWindowInfo{
      r.n, r.width, r.height, r.channels, r.patch_radius, r.search_radius, r.block_x, r.block_y};
}

constexpr auto kRecord = [](auto& t, const NlmFusedSingleWindowRefInfo& info) {
  fused_window_fields(t, "NlmFusedSingleWindowRefInfo", detail::fields_of(fields_of(info)),
                      std::nullopt, true);
};

}  // namespace

uint64_t shared_bytes(const NlmFusedSingleWindowRefInfo& info) {
  // The converted type selects the plain record's overload, so this does not call itself.
  return shared_bytes(fields_of(info));
}

RecordTable<FusedWindowArgs> record_table(const NlmFusedSingleWindowRefInfo& info) {
  return collect<FusedWindowArgs>(kRecord, info);
}

std::string debug_text(const NlmFusedSingleWindowRefInfo& info) {
  return record_text(kRecord, info);
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedSingleWindowRefInfo& info,
                                            WindowForm form) {
  return fused_window_spec("nlm_fused_single_window_ref", detail::fields_of(fields_of(info)),
                           std::nullopt, true, form);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedSingleWindowRefInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& reference, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                            uint32_t frame_t, float h2_inv_norm,
                            const gpu::BufferView& spatial_offset_lut) {
  FusedWindowArgs args;
  // input and reference have the same type, so exchanging them still compiles, but the kernel
  // would then average guide pixels by distances measured on the samples.
  args.input = input;
  args.reference = reference;
  args.accum = accum;
  args.weight_sum = weight_sum;
  args.max_weight = max_weight;
  args.spatial_offset_lut = spatial_offset_lut;
  args.frame_t = frame_t;
  args.h2_inv_norm = h2_inv_norm;
  return launch_record(client, kernel,
                       image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       kRecord, info, args);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedSingleWindowRefInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& reference,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& max_weight, uint32_t frame_t, float h2_inv_norm,
                            const gpu::BufferView& spatial_offset_lut) {
  return prepare_and_launch(client, info, input, reference, accum, weight_sum, max_weight, frame_t,
                            h2_inv_norm, spatial_offset_lut);
}

}  // namespace lumivex::core::kernels::nlmeans
