#include "kernels/nlmeans/nlm_distance_pair.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/prepared_launch.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_distance_pair";
constexpr std::string_view kRefName = "nlm_distance_pair_ref";

}  // namespace

namespace detail {

gpu::GpuResult<gpu::KernelSpec> distance_pair_spec(const NlmDistancePairInfo& info,
                                                   bool use_reference) {
  // The body is the family's, built with PAIR (nlm_distance.cpp).
  auto spec = distance_family_spec(use_reference ? kRefName : kName, info.n, info.width,
                                   info.height, info.channels, use_reference, true);
  if (!spec) return spec;
  spec->buffers.push_back({"dist_fwd", gpu::ElemType::Float, gpu::Access::WriteOnly});
  spec->buffers.push_back({"dist_bwd", gpu::ElemType::Float, gpu::Access::WriteOnly});
  spec->scalars = {{"frame_t", gpu::ScalarType::Uint},
                   {"frame_fwd", gpu::ScalarType::Uint},
                   {"frame_bwd", gpu::ScalarType::Uint},
                   {"q_x", gpu::ScalarType::Int},
                   {"q_y", gpu::ScalarType::Int}};
  return spec;
}

}  // namespace detail

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistancePairInfo& info) {
  return detail::distance_pair_spec(info, false);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistancePairInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& dist_fwd, const gpu::BufferView& dist_bwd,
                            uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd, int32_t q_x,
                            int32_t q_y) {
  const std::array bindings{input, dist_fwd, dist_bwd};
  const std::array<gpu::ScalarValue, 5> scalars{frame_t, frame_fwd, frame_bwd, q_x, q_y};
  return client.launch(kernel, image_grid(info.width, info.height, kDistanceGroup), bindings,
                       scalars);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistancePairInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& dist_fwd,
                            const gpu::BufferView& dist_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, int32_t q_x, int32_t q_y) {
  return prepare_and_launch(client, info, input, dist_fwd, dist_bwd, frame_t, frame_fwd, frame_bwd,
                            q_x, q_y);
}

}  // namespace lumivex::core::nlmeans::kernels
