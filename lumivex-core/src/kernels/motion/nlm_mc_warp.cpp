#include "kernels/motion/nlm_mc_warp.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/motion_source.hpp"

namespace lumivex::core::nlmeans::kernels {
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

}  // namespace

std::string debug_text(const NlmMcWarpInfo& info) {
  return FieldText("NlmMcWarpInfo")
      .field("n", info.n)
      .field("step", info.step)
      .field("blocks_x", info.blocks_x)
      .field("blocks_y", info.blocks_y)
      .field("width", info.width)
      .field("height", info.height)
      .done();
}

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
  const gpu::ElemType pix = *pixel_elem(kName, info.n);
  spec.buffers = {{"src", pix, gpu::Access::ReadOnly},
                  {"dst", pix, gpu::Access::WriteOnly},
                  {"mv_field", gpu::ElemType::Int, gpu::Access::ReadOnly}};
  spec.scalars = {{"src_frame", gpu::ScalarType::Uint}, {"dst_frame", gpu::ScalarType::Uint}};
  spec.consts = {const_int("LANES", static_cast<int64_t>(info.n)),
                 const_u32("STEP", info.step),
                 const_u32("BLOCKS_X", info.blocks_x),
                 const_u32("BLOCKS_Y", info.blocks_y),
                 const_u32("WIDTH", info.width),
                 const_u32("HEIGHT", info.height)};
  spec.includes = {kClampI32Source};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(MotionLauncher& launcher, const MotionKernel<NlmMcWarpInfo>& kernel,
                            const NlmMcWarpArgs& args) {
  const NlmMcWarpInfo& info = kernel.info;
  const std::array bindings{args.src, args.dst, args.mv_field};
  const std::array<gpu::ScalarValue, 2> scalars{args.src_frame, args.dst_frame};
  return launcher.launch(kernel, image_grid(info.width, info.height, kGroup), bindings, scalars);
}

}  // namespace lumivex::core::nlmeans::kernels
