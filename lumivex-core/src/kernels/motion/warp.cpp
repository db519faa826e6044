#include "kernels/motion/warp.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/motion_source.hpp"

namespace lumivex::core::kernels::motion {
namespace {

// One invocation moves pixel (x, y), its absolute index along x and y;
// threads outside the frame return at once. Its block is (min(x / STEP,
// INNER_X - 1), min(y / STEP, INNER_Y - 1)), the nearest block wholly inside
// the frame where its own reaches past the edge; the source pixel is (x + dx,
// y + dy), each axis clamped on its own. No shared memory. Before it runs:
// the vector field is complete; src and dst are distinct buffers.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  uint bx = min(x / STEP, INNER_X - 1u);
  uint by = min(y / STEP, INNER_Y - 1u);
  uint b = by * BLOCKS_X + bx;
  int dx = mv_field[2u * b];
  int dy = mv_field[2u * b + 1u];
  uint sx = uint(clamp_i32(int(x) + dx, int(WIDTH)));
  uint sy = uint(clamp_i32(int(y) + dy, int(HEIGHT)));
  dst[(dst_frame * HEIGHT + y) * WIDTH + x] = src[(src_frame * HEIGHT + sy) * WIDTH + sx];
}
)";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> NlmMcWarp::describe(const NlmMcWarpInfo& info) {
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.step == 0 || info.blocks_x == 0 || info.blocks_y == 0) {
    return record_fault(kName, "the block grid needs a step and block counts of at least 1");
  }
  if (info.inner_x == 0 || info.inner_x > info.blocks_x || info.inner_y == 0 ||
      info.inner_y > info.blocks_y) {
    return record_fault(kName, "the inner blocks must be 1 to blocks_x and 1 to blocks_y");
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.includes = {kClampI32Source};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::motion
