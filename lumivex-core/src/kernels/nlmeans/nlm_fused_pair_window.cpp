#include "kernels/nlmeans/nlm_fused_pair_window.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

uint64_t shared_bytes(const NlmFusedPairAccumulateWindowInfo& info) {
  return fused_window_shared_bytes(detail::fields_of(info), true);
}

namespace detail {

FusedWindowFields fields_of(const NlmFusedPairAccumulateWindowInfo& i) {
  return {i.n,       i.width,  i.height, i.channels, i.patch_radius, i.search_radius,
          i.block_x, i.block_y};
}

FusedPairFields pair_fields_of(const NlmFusedPairAccumulateWindowInfo& i) {
  return {i.use_confidence, i.step, i.blocks_x, i.blocks_y};
}

}  // namespace detail

namespace {

constexpr auto kRecord = [](auto& t, const NlmFusedPairAccumulateWindowInfo& info) {
  fused_window_fields(t, "NlmFusedPairAccumulateWindowInfo", detail::fields_of(info),
                      detail::pair_fields_of(info), false);
};

}  // namespace

RecordTable<FusedWindowArgs> record_table(const NlmFusedPairAccumulateWindowInfo& info) {
  return collect<FusedWindowArgs>(kRecord, info);
}

std::string debug_text(const NlmFusedPairAccumulateWindowInfo& info) {
  return record_text(kRecord, info);
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedPairAccumulateWindowInfo& info,
                                            WindowForm form) {
  return fused_window_spec("nlm_fused_pair_accumulate_window", detail::fields_of(info),
                           detail::pair_fields_of(info), false, form);
}

namespace {

gpu::GpuResult<void> launch_with(gpu::GpuClient& client, const auto& kernel,
                                 const NlmFusedPairAccumulateWindowInfo& info,
                                 const gpu::BufferView& input, const gpu::BufferView& accum,
                                 const gpu::BufferView& weight_sum,
                                 const gpu::BufferView& max_weight, const gpu::BufferView& conf_fwd,
                                 const gpu::BufferView& conf_bwd, uint32_t frame_t,
                                 uint32_t frame_fwd, uint32_t frame_bwd, float h2_inv_norm,
                                 float noise_offset) {
  FusedWindowArgs args;
  args.input = input;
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
  return launch_record(client, kernel,
                       image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       kRecord, info, args);
}

}  // namespace

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedPairAccumulateWindowInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                            const gpu::BufferView& conf_fwd, const gpu::BufferView& conf_bwd,
                            uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd,
                            float h2_inv_norm, float noise_offset) {
  return launch_with(client, kernel, info, input, accum, weight_sum, max_weight, conf_fwd, conf_bwd,
                     frame_t, frame_fwd, frame_bwd, h2_inv_norm, noise_offset);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedPairAccumulateWindowInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                            const gpu::BufferView& conf_fwd, const gpu::BufferView& conf_bwd,
                            uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd,
                            float h2_inv_norm, float noise_offset) {
  // By description, so the runtime picks the specialisation of the bindings'
  // aliasing (one placeholder for both fields, or two fields).
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_with(client, *spec, info, input, accum, weight_sum, max_weight, conf_fwd, conf_bwd,
                     frame_t, frame_fwd, frame_bwd, h2_inv_norm, noise_offset);
}

}  // namespace lumivex::core::kernels::nlmeans
