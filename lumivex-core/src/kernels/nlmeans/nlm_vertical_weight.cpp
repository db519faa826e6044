#include "kernels/nlmeans/nlm_vertical_weight.hpp"

#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

// The one body of the vertical kernels. One invocation handles pixel (x, y) =
// (group x BLOCK_X + tx, group y BLOCK_Y + ty). Shared memory: tile_fwd (and,
// for the pair, tile_bwd), BLOCK_X columns by BLOCK_Y + 2P rows (entry
// (tx, ty) at ty x BLOCK_X + tx): tile_fwd holds the horizontal sums (`input`,
// or hsum_fwd for the pair) at column group x BLOCK_X + tx and row
// group y BLOCK_Y - P + ty; tile_bwd holds hsum_bwd at the same place moved by
// -q; every coordinate is clamped into the frame (for the pair, an entry
// outside the frame is 0 instead, and each sum is then scaled by the patch's
// size over the positions it counted, pair_count_source.hpp: a candidate
// whose own pixel lies outside the frame weighs nothing). All threads fill the tiles
// in one strided loop; after the barrier, threads outside the frame return;
// the others add their column's 2P + 1 entries of each tile top to bottom and
// weigh each sum.
//   single: the weight goes to `output`;
//   pair:   both weights are scaled by the confidence of the block of (x, y),
//           or of the nearest block wholly inside the frame where that block
//           reaches past its edge (USE_CONFIDENCE only), and by keep_fwd and
//           keep_bwd (0 for a repeat padding the clip's end), and both
//           partners are added through accumulate_pair.
// Before it runs: the workgroup shape is (BLOCK_X, BLOCK_Y, 1) and the planes
// are complete; for the pair the accumulators were cleared for the output
// frame and each pixel is touched by one thread.
constexpr std::string_view kBody = R"(
#if PAIR
#define COLUMN_SUMS hsum_fwd
#else
#define COLUMN_SUMS input
#endif

void kernel_main() {
  uint lx = gl_LocalInvocationID.x;
  uint ly = gl_LocalInvocationID.y;
  uint wx = gl_WorkGroupID.x;
  uint wy = gl_WorkGroupID.y;
  uint x = wx * BLOCK_X + lx;
  uint y = wy * BLOCK_Y + ly;
  int oy = int(wy) * int(BLOCK_Y) - int(PATCH_RADIUS);
#if PAIR
  int oyb = oy - q_y;
  int oxb = int(wx * BLOCK_X) - q_x;
#endif
  for (uint i = ly * BLOCK_X + lx; i < TILE_LEN; i += BLOCK_X * BLOCK_Y) {
    uint tx = i % BLOCK_X;
    uint ty = i / BLOCK_X;
    uint cx = clamp_coord(int(wx * BLOCK_X + tx), WIDTH);
    uint cy = clamp_coord(oy + int(ty), HEIGHT);
#if PAIR
    bool inside = oy + int(ty) >= 0 && oy + int(ty) < int(HEIGHT);
    tile_fwd[i] = inside ? COLUMN_SUMS[cy * WIDTH + cx] : 0.0f;
    int bx = oxb + int(tx);
    int by = oyb + int(ty);
    inside = bx >= 0 && bx < int(WIDTH) && by >= 0 && by < int(HEIGHT);
    cx = clamp_coord(bx, WIDTH);
    cy = clamp_coord(by, HEIGHT);
    tile_bwd[i] = inside ? hsum_bwd[cy * WIDTH + cx] : 0.0f;
#else
    tile_fwd[i] = COLUMN_SUMS[cy * WIDTH + cx];
#endif
  }
  barrier();
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  float d_f = 0.0f;
#if PAIR
  float d_b = 0.0f;
#endif
  for (uint k = 0u; k < WINDOW; ++k) {
    uint t = (ly + k) * BLOCK_X + lx;
    d_f = d_f + tile_fwd[t];
#if PAIR
    d_b = d_b + tile_bwd[t];
#endif
  }
#if PAIR
  float n_f = pair_scale(int(x), int(y), q_x, q_y);
  float n_b = pair_scale(int(x), int(y), -q_x, -q_y);
  float w_f = 0.0f;
  float w_b = 0.0f;
  if (n_f > 0.0f) {
    PRECISE float d = d_f * n_f;
    w_f = welsch_weight(d, h2_inv_norm, noise_offset);
  }
  if (n_b > 0.0f) {
    PRECISE float d = d_b * n_b;
    w_b = welsch_weight(d, h2_inv_norm, noise_offset);
  }
#if USE_CONFIDENCE
  uint b = min(y / STEP, INNER_Y - 1u) * BLOCKS_X + min(x / STEP, INNER_X - 1u);
  w_f = w_f * conf_fwd[b];
  w_b = w_b * conf_bwd[b];
#endif
  w_f = w_f * keep_fwd;
  w_b = w_b * keep_bwd;
  accumulate_pair(x, y, q_x, q_y, frame_fwd, frame_bwd, w_f, w_b);
#else
  float w_f = welsch_weight(d_f, h2_inv_norm, noise_offset);
  output[y * WIDTH + x] = w_f;
#endif
}
)";

}  // namespace

namespace detail {

gpu::KernelSpec vertical_family_spec(std::string name, uint32_t patch_radius, uint32_t block_x,
                                     uint32_t block_y, bool pair) {
  const uint32_t tile_len = block_x * (block_y + 2 * patch_radius);
  gpu::KernelSpec spec;
  spec.name = std::move(name);
  spec.group = {.x = block_x, .y = block_y, .z = 1};
  spec.shared = {{.name = "tile_fwd", .elem = gpu::ElemType::Float, .count = tile_len}};
  if (pair) spec.shared.push_back({"tile_bwd", gpu::ElemType::Float, tile_len});
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

}  // namespace detail

gpu::GpuResult<gpu::KernelSpec> NlmVerticalWeight::describe(const NlmVerticalWeightInfo& info) {
  if (auto ok = check_tiled_frame(kName, info.width, info.height, info.block_x, info.block_y);
      !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec = detail::vertical_family_spec(std::string(kName), info.patch_radius,
                                                      info.block_x, info.block_y, false);
  spec.includes = {kFrameAccessSource, kWeightSource};
  return spec;
}

}  // namespace lumivex::core::kernels::nlmeans
