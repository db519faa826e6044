#include "kernels/nlmeans/nlm_horizontal_sum_pair.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/prepared_launch.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_horizontal_sum_pair";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmHorizontalSumPairInfo& info) {
  // The body is the family's, built with PAIR (nlm_horizontal_sum.cpp).
  auto spec = detail::horizontal_sum_family_spec(kName, info.width, info.height, info.patch_radius,
                                                 info.block_x, info.block_y, true);
  if (!spec) return spec;
  const uint32_t tile_len =
      detail::horizontal_tile_len(info.block_x, info.block_y, info.patch_radius);
  spec->buffers = {{"input_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly},
                   {"input_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly},
                   {"output_fwd", gpu::ElemType::Float, gpu::Access::WriteOnly},
                   {"output_bwd", gpu::ElemType::Float, gpu::Access::WriteOnly}};
  spec->shared = {{"tile_fwd", gpu::ElemType::Float, tile_len},
                  {"tile_bwd", gpu::ElemType::Float, tile_len}};
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmHorizontalSumPairInfo& info, const gpu::BufferView& input_fwd,
                            const gpu::BufferView& input_bwd, const gpu::BufferView& output_fwd,
                            const gpu::BufferView& output_bwd) {
  const std::array bindings{input_fwd, input_bwd, output_fwd, output_bwd};
  return client.launch(kernel, image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       bindings, {});
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmHorizontalSumPairInfo& info,
                            const gpu::BufferView& input_fwd, const gpu::BufferView& input_bwd,
                            const gpu::BufferView& output_fwd, const gpu::BufferView& output_bwd) {
  return prepare_and_launch(client, info, input_fwd, input_bwd, output_fwd, output_bwd);
}

}  // namespace lumivex::core::nlmeans::kernels
