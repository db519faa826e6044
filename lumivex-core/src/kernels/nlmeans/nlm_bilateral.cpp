#include "kernels/nlmeans/nlm_bilateral.hpp"

#include <cmath>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

// One invocation filters pixel (x, y) = (group x BLOCK_X + lx, group y
// BLOCK_Y + ly) of slot `frame`. Shared memory: bilateral_tile holds the
// block's pixels widened by RADIUS on every side (TILE_W x TILE_H vectors, row
// major, origin (ox, oy) = block origin - RADIUS), loaded once by all threads
// together; a workgroup whose tile lies inside the frame reads unclamped, any
// other clamps every position to the nearest edge pixel. After the one
// barrier, threads outside the frame return; the others sum the window row by
// row, left to right, from the tile. The centre weight is exp(0) = 1, so the
// weight sum is at least 1. Before it runs: the workgroup shape is (BLOCK_X,
// BLOCK_Y, 1), slot `frame` of input holds the frame, both factors are finite
// and not negative.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint lx = gl_LocalInvocationID.x;
  uint ly = gl_LocalInvocationID.y;
  uint gx = gl_WorkGroupID.x;
  uint gy = gl_WorkGroupID.y;
  uint x = gx * BLOCK_X + lx;
  uint y = gy * BLOCK_Y + ly;
  int ox = int(gx) * int(BLOCK_X) - int(RADIUS);
  int oy = int(gy) * int(BLOCK_Y) - int(RADIUS);
  bool interior = ox >= 0 && ox + int(TILE_W) <= int(WIDTH) && oy >= 0 &&
                  oy + int(TILE_H) <= int(HEIGHT);
  for (uint t = ly * BLOCK_X + lx; t < TILE_SIZE; t += BLOCK_X * BLOCK_Y) {
    int tc = int(t % TILE_W);
    int tr = int(t / TILE_W);
    if (interior) {
      bilateral_tile[t] = read_line(input_frames, uint(ox + tc), uint(oy + tr), frame);
    } else {
      bilateral_tile[t] = read_clamped_line(input_frames, ox + tc, oy + tr, frame);
    }
  }
  barrier();
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  PIX centre = bilateral_tile[(ly + RADIUS) * TILE_W + (lx + RADIUS)];
  float wsum = 0.0f;
  PIX acc = PIX(0.0f);
  for (uint i = 0u; i <= 2u * RADIUS; ++i) {
    for (uint j = 0u; j <= 2u * RADIUS; ++j) {
      int dy = int(i) - int(RADIUS);
      int dx = int(j) - int(RADIUS);
      PIX v = bilateral_tile[(ly + i) * TILE_W + (lx + j)];
      PIX d = v - centre;
      float rs = line_sum_sq(d);
      float e = float(dx * dx + dy * dy) * inv_two_sigma_s_sq + rs * inv_two_sigma_r_sq;
      float w = exp(-e);
      acc += v * w;
      wsum += w;
    }
  }
  float inv = 1.0f / wsum;
  output_frames[line_index(x, y, frame)] = acc * inv;
}
)";

}  // namespace

uint32_t NlmBilateralInfo::radius_for_sigma(float sigma_s) {
  const float r = std::ceil(sigma_s + sigma_s);
  if (!(r >= 1.0f)) return 1u;  // also a NaN sigma
  if (r >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(r);
}

uint64_t shared_bytes(const NlmBilateralInfo& info) {
  const NlmBilateral::Tile tile = NlmBilateral::tile(info);
  return uint64_t{tile.w} * tile.h * 4 * info.n;
}

gpu::GpuResult<gpu::KernelSpec> NlmBilateral::describe(const NlmBilateralInfo& info) {
  if (auto ok = check_frame(kName, info.n, info.channels, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.radius < 1 || info.radius > kBilateralMaxRadius) {
    return record_fault(kName, "radius=" + std::to_string(info.radius) + " must be in 1..=22");
  }
  if (auto ok = check_block(kName, info.block_x, info.block_y); !ok) {
    return std::unexpected(ok.error());
  }
  const gpu::ElemType pix = *pixel_elem(kName, info.n);
  const NlmBilateral::Tile tile = NlmBilateral::tile(info);
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {.x = info.block_x, .y = info.block_y, .z = 1};
  spec.shared = {{.name = "bilateral_tile", .elem = pix, .count = tile.w * tile.h}};
  spec.includes = {kPixelSource, kFrameAccessSource, kDistanceSource};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::nlmeans
