#include "nlmeans/kernels/nlm_vertical_weight.hpp"

#include <array>
#include <string>
#include <string_view>

#include "nlmeans/kernels/helpers.hpp"
#include "nlmeans/kernels/launch_shape.hpp"
#include "nlmeans/kernels/prepared_launch.hpp"
#include "nlmeans/kernels/record_checks.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_vertical_weight";

// One invocation weighs pixel (x, y) = (group x BLOCK_X + tx, group y
// BLOCK_Y + ty). Shared memory: `tile` holds the group's BLOCK_X columns over
// BLOCK_Y + 2P rows (entry (tx, ty) at ty x BLOCK_X + tx = input at column
// group x BLOCK_X + tx and row group y BLOCK_Y - P + ty, both clamped into
// the frame), filled by every thread in a strided loop. After the barrier,
// threads outside the frame return; the others add their column's 2P + 1
// entries top to bottom and write the weight. Before it runs: the workgroup
// shape is (BLOCK_X, BLOCK_Y, 1) and input is complete.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint lx = gl_LocalInvocationID.x;
  uint ly = gl_LocalInvocationID.y;
  uint wx = gl_WorkGroupID.x;
  uint wy = gl_WorkGroupID.y;
  uint x = wx * BLOCK_X + lx;
  uint y = wy * BLOCK_Y + ly;
  int oy = int(wy) * int(BLOCK_Y) - int(PATCH_RADIUS);
  for (uint i = ly * BLOCK_X + lx; i < TILE_LEN; i += BLOCK_X * BLOCK_Y) {
    uint tx = i % BLOCK_X;
    uint ty = i / BLOCK_X;
    uint gx = wx * BLOCK_X + tx;
    int gy = oy + int(ty);
    uint cx = clamp_coord(int(gx), WIDTH);
    uint cy = clamp_coord(gy, HEIGHT);
    tile[i] = input[cy * WIDTH + cx];
  }
  barrier();
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  float s = 0.0f;
  for (uint k = 0u; k < WINDOW; ++k) {
    s = s + tile[(ly + k) * BLOCK_X + lx];
  }
  output[y * WIDTH + x] = welsch_weight(s, h2_inv_norm, noise_offset);
}
)";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmVerticalWeightInfo& info) {
  if (auto ok = check_tiled_frame(kName, info.width, info.height, info.block_x, info.block_y);
      !ok) {
    return std::unexpected(ok.error());
  }
  const uint32_t tile_len = info.block_x * (info.block_y + 2 * info.patch_radius);
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {info.block_x, info.block_y, 1};
  spec.buffers = {{"input", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"output", gpu::ElemType::Float, gpu::Access::WriteOnly}};
  spec.scalars = {{"h2_inv_norm", gpu::ScalarType::Float},
                  {"noise_offset", gpu::ScalarType::Float}};
  spec.shared = {{"tile", gpu::ElemType::Float, tile_len}};
  spec.consts = {const_u32("WIDTH", info.width),
                 const_u32("HEIGHT", info.height),
                 const_u32("PATCH_RADIUS", info.patch_radius),
                 const_u32("BLOCK_X", info.block_x),
                 const_u32("BLOCK_Y", info.block_y),
                 const_u32("TILE_LEN", tile_len),
                 const_u32("WINDOW", 2 * info.patch_radius + 1)};
  spec.includes = {kFrameAccessSource, kWeightSource};
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmVerticalWeightInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& output, float h2_inv_norm, float noise_offset) {
  const std::array bindings{input, output};
  const std::array<gpu::ScalarValue, 2> scalars{h2_inv_norm, noise_offset};
  return client.launch(kernel, image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       bindings, scalars);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmVerticalWeightInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& output,
                            float h2_inv_norm, float noise_offset) {
  return prepare_and_launch(client, info, input, output, h2_inv_norm, noise_offset);
}

}  // namespace lumivex::core::nlmeans::kernels
