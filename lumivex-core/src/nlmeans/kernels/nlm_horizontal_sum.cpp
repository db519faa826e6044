#include "nlmeans/kernels/nlm_horizontal_sum.hpp"

#include <array>
#include <string>
#include <string_view>

#include "nlmeans/kernels/helpers.hpp"
#include "nlmeans/kernels/launch_shape.hpp"
#include "nlmeans/kernels/prepared_launch.hpp"
#include "nlmeans/kernels/record_checks.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_horizontal_sum";

// One invocation sums the window of pixel (x, y) = (group x BLOCK_X + tx,
// group y BLOCK_Y + ty). Shared memory: `tile` holds the group's BLOCK_Y rows
// widened by PATCH_RADIUS columns on either side (TILE_W x BLOCK_Y floats,
// entry (c, r) at r x TILE_W + c = input at column group x BLOCK_X - P + c and
// row group y BLOCK_Y + r, both clamped into the frame), filled by every
// thread in a strided loop. After the barrier, threads outside the frame
// return; the others add their 2P + 1 tile entries left to right. Before it
// runs: the workgroup shape is (BLOCK_X, BLOCK_Y, 1) and input is complete.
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
    tile[i] = input[cy * WIDTH + cx];
  }
  barrier();
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  uint base = ly * TILE_W + lx;
  float acc = 0.0f;
  for (uint k = 0u; k < WINDOW; ++k) {
    acc = acc + tile[base + k];
  }
  output[y * WIDTH + x] = acc;
}
)";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmHorizontalSumInfo& info) {
  if (auto ok = check_tiled_frame(kName, info.width, info.height, info.block_x, info.block_y);
      !ok) {
    return std::unexpected(ok.error());
  }
  const uint32_t tile_w = info.block_x + 2 * info.patch_radius;
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {info.block_x, info.block_y, 1};
  spec.buffers = {{"input", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"output", gpu::ElemType::Float, gpu::Access::WriteOnly}};
  spec.shared = {{"tile", gpu::ElemType::Float, tile_w * info.block_y}};
  spec.consts = {const_u32("WIDTH", info.width),
                 const_u32("HEIGHT", info.height),
                 const_u32("PATCH_RADIUS", info.patch_radius),
                 const_u32("BLOCK_X", info.block_x),
                 const_u32("BLOCK_Y", info.block_y),
                 const_u32("TILE_W", tile_w),
                 const_u32("TILE_LEN", tile_w * info.block_y),
                 const_u32("WINDOW", 2 * info.patch_radius + 1)};
  spec.includes = {kFrameAccessSource};
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmHorizontalSumInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& output) {
  const std::array bindings{input, output};
  return client.launch(kernel, image_grid(info.width, info.height, {info.block_x, info.block_y, 1}),
                       bindings, {});
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmHorizontalSumInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& output) {
  return prepare_and_launch(client, info, input, output);
}

}  // namespace lumivex::core::nlmeans::kernels
