#include "kernels/nlmeans/nlm_fused_single_window.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/prepared_launch.hpp"

namespace lumivex::core::nlmeans::kernels {

uint64_t shared_bytes(const NlmFusedSingleWindowInfo& info) {
  return fused_window_shared_bytes(detail::fields_of(info), false);
}

namespace detail {

FusedWindowFields fields_of(const NlmFusedSingleWindowInfo& i) {
  return {i.n,       i.width,  i.height, i.channels, i.patch_radius, i.search_radius,
          i.block_x, i.block_y};
}

std::string fused_single_window_text(std::string_view record,
                                     const NlmFusedSingleWindowInfo& info) {
  return FieldText(record)
      .field("n", info.n)
      .field("width", info.width)
      .field("height", info.height)
      .field("channels", info.channels)
      .field("patch_radius", info.patch_radius)
      .field("search_radius", info.search_radius)
      .field("block_x", info.block_x)
      .field("block_y", info.block_y)
      .done();
}

}  // namespace detail

std::string debug_text(const NlmFusedSingleWindowInfo& info) {
  return detail::fused_single_window_text("NlmFusedSingleWindowInfo", info);
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedSingleWindowInfo& info, WindowForm form) {
  return fused_window_spec("nlm_fused_single_window", detail::fields_of(info), std::nullopt, false,
                           form);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedSingleWindowInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& max_weight, uint32_t frame_t, float h2_inv_norm,
                            const gpu::BufferView& spatial_offset_lut) {
  // Buffers bind in the description's order; the table is a buffer listed
  // after the scalars in the record.
  const std::array bindings{input, accum, weight_sum, max_weight, spatial_offset_lut};
  const std::array<gpu::ScalarValue, 2> scalars{frame_t, h2_inv_norm};
  return client.launch(kernel, image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       bindings, scalars);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedSingleWindowInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                            uint32_t frame_t, float h2_inv_norm,
                            const gpu::BufferView& spatial_offset_lut) {
  return prepare_and_launch(client, info, input, accum, weight_sum, max_weight, frame_t,
                            h2_inv_norm, spatial_offset_lut);
}

}  // namespace lumivex::core::nlmeans::kernels
