#include "kernels/nlmeans/nlm_fused_single_window.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/prepared_launch.hpp"

namespace lumivex::core::kernels::nlmeans {

uint64_t shared_bytes(const NlmFusedSingleWindowInfo& info) {
  return fused_window_shared_bytes(detail::fields_of(info), false);
}

namespace detail {

FusedWindowFields fields_of(const NlmFusedSingleWindowInfo& i) {
  return {i.n,       i.width,  i.height, i.channels, i.patch_radius, i.search_radius,
          i.block_x, i.block_y};
}

}  // namespace detail

namespace {

constexpr auto kRecord = [](auto& t, const NlmFusedSingleWindowInfo& info) {
  fused_window_fields(t, "NlmFusedSingleWindowInfo", detail::fields_of(info), std::nullopt, false);
};

}  // namespace

RecordTable<FusedWindowArgs> record_table(const NlmFusedSingleWindowInfo& info) {
  return collect<FusedWindowArgs>(kRecord, info);
}

std::string debug_text(const NlmFusedSingleWindowInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedSingleWindowInfo& info, WindowForm form) {
  return fused_window_spec("nlm_fused_single_window", detail::fields_of(info), std::nullopt, false,
                           form);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedSingleWindowInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& max_weight, uint32_t frame_t, float h2_inv_norm,
                            const gpu::BufferView& spatial_offset_lut) {
  FusedWindowArgs args;
  args.input = input;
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

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedSingleWindowInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                            uint32_t frame_t, float h2_inv_norm,
                            const gpu::BufferView& spatial_offset_lut) {
  return prepare_and_launch(client, info, input, accum, weight_sum, max_weight, frame_t,
                            h2_inv_norm, spatial_offset_lut);
}

}  // namespace lumivex::core::kernels::nlmeans
