#include "nlmeans/kernels/nlm_horizontal_sum_pair.hpp"

#include <array>
#include <string>
#include <string_view>

#include "nlmeans/kernels/launch_shape.hpp"
#include "nlmeans/kernels/nlm_horizontal_sum.hpp"
#include "nlmeans/kernels/prepared_launch.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_horizontal_sum_pair";

// One invocation sums the windows of pixel (x, y) = (group x BLOCK_X + tx,
// group y BLOCK_Y + ty) in both planes. Shared memory: tile_fwd and tile_bwd,
// TILE_W x BLOCK_Y floats each, entry (c, r) at r x TILE_W + c holding the
// plane's value at column group x BLOCK_X - P + c and row group y BLOCK_Y + r
// (both clamped into the frame); every thread fills entries of both in one
// strided loop from one source index. After the barrier, threads outside the
// frame return; the others add their 2P + 1 entries left to right in each
// tile. Before it runs: the workgroup shape is (BLOCK_X, BLOCK_Y, 1) and both
// input planes are complete.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint lx = gl_LocalInvocationID.x;
  uint ly = gl_LocalInvocationID.y;
  uint wx = gl_WorkGroupID.x;
  uint wy = gl_WorkGroupID.y;
  uint x = wx * BLOCK_X + lx;
  uint y = wy * BLOCK_Y + ly;
  int ox = int(wx) * int(BLOCK_X) - int(PATCH_RADIUS);
  uint oy = wy * BLOCK_Y;
  for (uint i = ly * BLOCK_X + lx; i < TILE_LEN; i += BLOCK_X * BLOCK_Y) {
    uint c = i % TILE_W;
    uint r = i / TILE_W;
    int sx = ox + int(c);
    uint sy = oy + r;
    uint cx = clamp_coord(sx, WIDTH);
    uint cy = clamp_coord(int(sy), HEIGHT);
    uint j = cy * WIDTH + cx;
    tile_fwd[i] = input_fwd[j];
    tile_bwd[i] = input_bwd[j];
  }
  barrier();
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  uint base = ly * TILE_W + lx;
  float s_f = 0.0f;
  float s_b = 0.0f;
  for (uint k = 0u; k < WINDOW; ++k) {
    s_f = s_f + tile_fwd[base + k];
    s_b = s_b + tile_bwd[base + k];
  }
  uint o = y * WIDTH + x;
  output_fwd[o] = s_f;
  output_bwd[o] = s_b;
}
)";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmHorizontalSumPairInfo& info) {
  auto spec = detail::horizontal_sum_family_spec(kName, info.width, info.height, info.patch_radius,
                                                 info.block_x, info.block_y);
  if (!spec) return spec;
  const uint32_t tile_len =
      detail::horizontal_tile_len(info.block_x, info.block_y, info.patch_radius);
  spec->buffers = {{"input_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly},
                   {"input_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly},
                   {"output_fwd", gpu::ElemType::Float, gpu::Access::WriteOnly},
                   {"output_bwd", gpu::ElemType::Float, gpu::Access::WriteOnly}};
  spec->shared = {{"tile_fwd", gpu::ElemType::Float, tile_len},
                  {"tile_bwd", gpu::ElemType::Float, tile_len}};
  spec->body = kBody;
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
