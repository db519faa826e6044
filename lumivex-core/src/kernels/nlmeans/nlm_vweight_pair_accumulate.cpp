#include "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_vweight_pair_accumulate";

// Queues one pass through a prepared kernel or through the description (the
// client then looks the kernel up); the binding order lives here once.
template <class Kernel>
gpu::GpuResult<void> queue(gpu::GpuClient& client, const Kernel& kernel,
                           const NlmVweightPairAccumulateInfo& info,
                           const gpu::BufferView& hsum_fwd, const gpu::BufferView& hsum_bwd,
                           const gpu::BufferView& input, const gpu::BufferView& accum,
                           const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                           const gpu::BufferView& conf_fwd, const gpu::BufferView& conf_bwd,
                           uint32_t frame_fwd, uint32_t frame_bwd, int32_t q_x, int32_t q_y,
                           float h2_inv_norm, float noise_offset) {
  const std::array bindings{hsum_fwd,   hsum_bwd,   input,    accum,
                            weight_sum, max_weight, conf_fwd, conf_bwd};
  const std::array<gpu::ScalarValue, 6> scalars{frame_fwd, frame_bwd,   q_x,
                                                q_y,       h2_inv_norm, noise_offset};
  return client.launch(kernel, image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       bindings, scalars);
}

}  // namespace

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmVweightPairAccumulateInfo& info) {
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_block(kName, info.block_x, info.block_y); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.use_confidence && (info.step == 0 || info.blocks_x == 0 || info.blocks_y == 0)) {
    return record_fault(kName, "a confidence grid needs a step and at least one block per axis");
  }
  const gpu::ElemType pix = *pixel_elem(kName, info.n);
  // The body is the vertical family's, built with PAIR (nlm_vertical_weight.cpp).
  gpu::KernelSpec spec = detail::vertical_family_spec(
      std::string(kName) + "_n_" + std::to_string(info.n), info.width, info.height,
      info.patch_radius, info.block_x, info.block_y, true);
  spec.buffers = {{"hsum_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"hsum_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"input_frames", pix, gpu::Access::ReadOnly},
                  {"accum", pix, gpu::Access::ReadWrite},
                  {"weight_sum", gpu::ElemType::Float, gpu::Access::ReadWrite},
                  {"max_weight", gpu::ElemType::Float, gpu::Access::ReadWrite},
                  {"conf_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"conf_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly}};
  spec.scalars = {
      {"frame_fwd", gpu::ScalarType::Uint},    {"frame_bwd", gpu::ScalarType::Uint},
      {"q_x", gpu::ScalarType::Int},           {"q_y", gpu::ScalarType::Int},
      {"h2_inv_norm", gpu::ScalarType::Float}, {"noise_offset", gpu::ScalarType::Float}};
  spec.consts.push_back(const_int("LANES", static_cast<int64_t>(info.n)));
  spec.consts.push_back(const_bool("USE_CONFIDENCE", info.use_confidence));
  spec.consts.push_back(const_u32("STEP", info.step));
  spec.consts.push_back(const_u32("BLOCKS_X", info.blocks_x));
  spec.consts.push_back(const_u32("BLOCKS_Y", info.blocks_y));
  spec.includes = {kPixelSource, kFrameAccessSource, kWeightSource, kAccumulatePairSource};
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmVweightPairAccumulateInfo& info,
                            const gpu::BufferView& hsum_fwd, const gpu::BufferView& hsum_bwd,
                            const gpu::BufferView& input, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                            const gpu::BufferView& conf_fwd, const gpu::BufferView& conf_bwd,
                            uint32_t frame_fwd, uint32_t frame_bwd, int32_t q_x, int32_t q_y,
                            float h2_inv_norm, float noise_offset) {
  return queue(client, kernel, info, hsum_fwd, hsum_bwd, input, accum, weight_sum, max_weight,
               conf_fwd, conf_bwd, frame_fwd, frame_bwd, q_x, q_y, h2_inv_norm, noise_offset);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmVweightPairAccumulateInfo& info,
                            const gpu::BufferView& hsum_fwd, const gpu::BufferView& hsum_bwd,
                            const gpu::BufferView& input, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                            const gpu::BufferView& conf_fwd, const gpu::BufferView& conf_bwd,
                            uint32_t frame_fwd, uint32_t frame_bwd, int32_t q_x, int32_t q_y,
                            float h2_inv_norm, float noise_offset) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return queue(client, *spec, info, hsum_fwd, hsum_bwd, input, accum, weight_sum, max_weight,
               conf_fwd, conf_bwd, frame_fwd, frame_bwd, q_x, q_y, h2_inv_norm, noise_offset);
}

}  // namespace lumivex::core::nlmeans::kernels
