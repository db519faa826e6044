#include "nlmeans/kernels/nlm_vweight_pair_accumulate.hpp"

#include <array>
#include <string>
#include <string_view>

#include "nlmeans/kernels/helpers.hpp"
#include "nlmeans/kernels/launch_shape.hpp"
#include "nlmeans/kernels/record_checks.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_vweight_pair_accumulate";

// One invocation handles pixel (x, y) = (group x BLOCK_X + tx, group y
// BLOCK_Y + ty). Shared memory: tile_fwd and tile_bwd, BLOCK_X columns by
// BLOCK_Y + 2P rows each (entry (tx, ty) at ty x BLOCK_X + tx). tile_fwd holds
// hsum_fwd at column group x BLOCK_X + tx, row group y BLOCK_Y - P + ty;
// tile_bwd holds hsum_bwd at the same place moved by -q; every coordinate is
// clamped into the frame. All threads fill both in one strided loop; after the
// barrier, threads outside the frame return; the others add their column's
// 2P + 1 entries of each tile top to bottom, weigh both sums, scale them by
// the confidence of the block of (x, y) (USE_CONFIDENCE only) and add both
// partners through accumulate_pair. Before it runs: the workgroup shape is
// (BLOCK_X, BLOCK_Y, 1), both planes are complete and the accumulators were
// cleared for the output frame; each pixel is touched by one thread.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint lx = gl_LocalInvocationID.x;
  uint ly = gl_LocalInvocationID.y;
  uint wx = gl_WorkGroupID.x;
  uint wy = gl_WorkGroupID.y;
  uint x = wx * BLOCK_X + lx;
  uint y = wy * BLOCK_Y + ly;
  int oy = int(wy) * int(BLOCK_Y) - int(PATCH_RADIUS);
  int oyb = oy - q_y;
  int oxb = int(wx * BLOCK_X) - q_x;
  for (uint i = ly * BLOCK_X + lx; i < TILE_LEN; i += BLOCK_X * BLOCK_Y) {
    uint tx = i % BLOCK_X;
    uint ty = i / BLOCK_X;
    uint cx = clamp_coord(int(wx * BLOCK_X + tx), WIDTH);
    uint cy = clamp_coord(oy + int(ty), HEIGHT);
    tile_fwd[i] = hsum_fwd[cy * WIDTH + cx];
    cx = clamp_coord(oxb + int(tx), WIDTH);
    cy = clamp_coord(oyb + int(ty), HEIGHT);
    tile_bwd[i] = hsum_bwd[cy * WIDTH + cx];
  }
  barrier();
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  float d_f = 0.0f;
  float d_b = 0.0f;
  for (uint k = 0u; k < WINDOW; ++k) {
    uint t = (ly + k) * BLOCK_X + lx;
    d_f = d_f + tile_fwd[t];
    d_b = d_b + tile_bwd[t];
  }
  float w_f = welsch_weight(d_f, h2_inv_norm, noise_offset);
  float w_b = welsch_weight(d_b, h2_inv_norm, noise_offset);
#if USE_CONFIDENCE
  uint b = min(y / STEP, BLOCKS_Y - 1u) * BLOCKS_X + min(x / STEP, BLOCKS_X - 1u);
  w_f = w_f * conf_fwd[b];
  w_b = w_b * conf_bwd[b];
#endif
  accumulate_pair(x, y, q_x, q_y, frame_fwd, frame_bwd, w_f, w_b);
}
)";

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
  const uint32_t tile_len = info.block_x * (info.block_y + 2 * info.patch_radius);
  gpu::KernelSpec spec;
  spec.name = std::string(kName) + "_n_" + std::to_string(info.n);
  spec.group = {info.block_x, info.block_y, 1};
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
  spec.shared = {{"tile_fwd", gpu::ElemType::Float, tile_len},
                 {"tile_bwd", gpu::ElemType::Float, tile_len}};
  spec.consts = {const_int("LANES", static_cast<int64_t>(info.n)),
                 const_bool("USE_CONFIDENCE", info.use_confidence),
                 const_u32("WIDTH", info.width),
                 const_u32("HEIGHT", info.height),
                 const_u32("PATCH_RADIUS", info.patch_radius),
                 const_u32("BLOCK_X", info.block_x),
                 const_u32("BLOCK_Y", info.block_y),
                 const_u32("STEP", info.step),
                 const_u32("BLOCKS_X", info.blocks_x),
                 const_u32("BLOCKS_Y", info.blocks_y),
                 const_u32("TILE_LEN", tile_len),
                 const_u32("WINDOW", 2 * info.patch_radius + 1)};
  spec.includes = {kPixelSource, kFrameAccessSource, kWeightSource, kAccumulatePairSource};
  spec.body = kBody;
  spec.exact = true;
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
