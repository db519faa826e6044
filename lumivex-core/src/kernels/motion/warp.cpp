#include "kernels/motion/warp.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/motion_source.hpp"

namespace lumivex::core::kernels::motion {
namespace {

constexpr std::string_view kName = "nlm_mc_warp";

// One invocation moves pixel (x, y), its absolute index along x and y;
// threads outside the frame return at once. Its block is (min(x / STEP,
// BLOCKS_X - 1), min(y / STEP, BLOCKS_Y - 1)); the source pixel is (x + dx,
// y + dy), each axis clamped on its own. No shared memory. Before it runs:
// the vector field is complete; src and dst are distinct buffers.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  uint bx = min(x / STEP, BLOCKS_X - 1u);
  uint by = min(y / STEP, BLOCKS_Y - 1u);
  uint b = by * BLOCKS_X + bx;
  int dx = mv_field[2u * b];
  int dy = mv_field[2u * b + 1u];
  uint sx = uint(clamp_i32(int(x) + dx, int(WIDTH)));
  uint sy = uint(clamp_i32(int(y) + dy, int(HEIGHT)));
  dst[(dst_frame * HEIGHT + y) * WIDTH + x] = src[(src_frame * HEIGHT + sy) * WIDTH + sx];
}
)";

constexpr gpu::GroupDims kGroup{16, 16, 1};

constexpr auto kRecord = [](auto& t, const NlmMcWarpInfo& info) {
  using A = NlmMcWarpArgs;
  const gpu::ElemType pix = pixel_elem_of(info.n);
  t.record("NlmMcWarpInfo");
  t.field("n", info.n, as_int("LANES"));
  t.field("step", info.step, as_uint("STEP"));
  t.field("blocks_x", info.blocks_x, as_uint("BLOCKS_X"));
  t.field("blocks_y", info.blocks_y, as_uint("BLOCKS_Y"));
  t.field("width", info.width, as_uint("WIDTH"));
  t.field("height", info.height, as_uint("HEIGHT"));
  t.buffer("src", pix, gpu::Access::ReadOnly, &A::src,
           "PIX [>= (src_frame + 1) x height x width]: the source ring",
           frame_extent(info.width, info.height, info.n));
  t.buffer("dst", pix, gpu::Access::WriteOnly, &A::dst,
           "PIX [>= (dst_frame + 1) x height x width]: a distinct ring",
           frame_extent(info.width, info.height, info.n));
  t.buffer("mv_field", gpu::ElemType::Int, gpu::Access::ReadOnly, &A::mv_field,
           "int [2 x blocks_x x blocks_y]: (x, y) per block, row-major",
           Extent{2 * uint64_t{info.blocks_x} * info.blocks_y});
  t.scalar("src_frame", &A::src_frame, "slot read");
  t.scalar("dst_frame", &A::dst_frame, "slot written");
};

}  // namespace

RecordTable<NlmMcWarpArgs> record_table(const NlmMcWarpInfo& info) {
  return collect<NlmMcWarpArgs>(kRecord, info);
}

std::string debug_text(const NlmMcWarpInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcWarpInfo& info) {
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.step == 0 || info.blocks_x == 0 || info.blocks_y == 0) {
    return record_fault(kName, "the block grid needs a step and block counts of at least 1");
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  write_spec(kRecord, info, spec);
  spec.includes = {kClampI32Source};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(MotionLauncher& launcher, const MotionKernel<NlmMcWarpInfo>& kernel,
                            const NlmMcWarpArgs& args) {
  const NlmMcWarpInfo& info = kernel.info;
  return launch_record(launcher, kernel, image_grid(info.width, info.height, kGroup), kRecord,
                       kernel.info, args);
}

}  // namespace lumivex::core::kernels::motion
