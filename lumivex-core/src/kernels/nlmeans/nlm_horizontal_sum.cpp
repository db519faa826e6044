#include "kernels/nlmeans/nlm_horizontal_sum.hpp"

#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

// The one body of the horizontal sums. One invocation sums the window of
// pixel (x, y) = (group x BLOCK_X + tx, group y BLOCK_Y + ty) in its plane
// (single) or in both planes (PAIR). Shared memory: `tile` (or tile_fwd and
// tile_bwd) holds the group's BLOCK_Y rows widened by PATCH_RADIUS columns on
// either side (TILE_W x BLOCK_Y floats, entry (c, r) at r x TILE_W + c = the
// plane at column group x BLOCK_X - P + c and row group y BLOCK_Y + r, both
// clamped into the frame; for the pair, 0 outside the frame instead, since a
// neighbour's patch distance leaves out the positions past the edge), filled
// by every thread in a strided loop from one source index. After the barrier, threads outside the
// frame return; the others add their 2P + 1 entries left to right. Before it runs: the workgroup
// shape is (BLOCK_X, BLOCK_Y, 1) and the input planes are complete.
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
#if PAIR
    bool inside = sx >= 0 && sx < int(WIDTH) && sy < HEIGHT;
    tile_fwd[i] = inside ? input_fwd[j] : 0.0f;
    tile_bwd[i] = inside ? input_bwd[j] : 0.0f;
#else
    tile[i] = input[j];
#endif
  }
  barrier();
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  uint base = ly * TILE_W + lx;
  uint o = y * WIDTH + x;
#if PAIR
  float s_f = 0.0f;
  float s_b = 0.0f;
  for (uint k = 0u; k < WINDOW; ++k) {
    s_f = s_f + tile_fwd[base + k];
    s_b = s_b + tile_bwd[base + k];
  }
  output_fwd[o] = s_f;
  output_bwd[o] = s_b;
#else
  float acc = 0.0f;
  for (uint k = 0u; k < WINDOW; ++k) {
    acc = acc + tile[base + k];
  }
  output[o] = acc;
#endif
}
)";

}  // namespace

namespace detail {

gpu::GpuResult<gpu::KernelSpec> horizontal_sum_family_spec(std::string_view name, uint32_t width,
                                                           uint32_t height, uint32_t block_x,
                                                           uint32_t block_y) {
  if (auto ok = check_tiled_frame(name, width, height, block_x, block_y); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = name;
  spec.group = {.x = block_x, .y = block_y, .z = 1};
  spec.includes = {kFrameAccessSource};
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

}  // namespace detail

gpu::GpuResult<gpu::KernelSpec> NlmHorizontalSum::describe(const NlmHorizontalSumInfo& info) {
  auto spec = detail::horizontal_sum_family_spec(kName, info.width, info.height, info.block_x,
                                                 info.block_y);
  if (!spec) return spec;
  const uint32_t tile_len =
      detail::horizontal_tile_len(info.block_x, info.block_y, info.patch_radius);
  spec->shared = {{.name = "tile", .elem = gpu::ElemType::Float, .count = tile_len}};
  return spec;
}

}  // namespace lumivex::core::kernels::nlmeans
