// nlm_mc_warp: the motion-compensated copy of one neighbour frame. Each pixel
// of the destination slot takes the whole pixel vector of the source slot at
// its own position moved by its block's integer vector, clamped into the
// frame: a pure gather, no interpolation.
//
// Owns: NlmMcWarpInfo, its arguments and the kernel NlmMcWarp (kernel.hpp).
// Depends on: the GPU runtime's kernel descriptions and the motion launcher.
// Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {
struct NlmMcWarp;

struct NlmMcWarpInfo {
  using Kernel = NlmMcWarp;

  uint64_t n = 1;         // lanes per pixel vector: 1, 2 or 4
  uint32_t step = 1;      // compile-time: block step in pixels, >= 1
  uint32_t blocks_x = 1;  // compile-time: block columns of the field, >= 1
  uint32_t blocks_y = 1;  // compile-time: block rows of the field, >= 1
  uint32_t width = 0;     // compile-time: frame width
  uint32_t height = 0;    // compile-time: frame height
  // compile-time: the block columns and rows wholly inside the frame, 1 to
  // blocks_x and 1 to blocks_y; a pixel of a block past them moves by the
  // nearest of them, since a block that reaches past the edge was matched
  // on clamped copies there
  uint32_t inner_x = 1;
  uint32_t inner_y = 1;

  friend bool operator==(const NlmMcWarpInfo&, const NlmMcWarpInfo&) = default;
};

struct NlmMcWarpArgs {
  gpu::BufferView src;
  gpu::BufferView dst;
  gpu::BufferView mv_field;
  Scalar<uint32_t> src_frame;
  Scalar<uint32_t> dst_frame;
};

struct NlmMcWarp {
  using Args = NlmMcWarpArgs;
  static constexpr std::string_view kName = "nlm_mc_warp";

  static void table(auto& t, auto& info) {
    using A = NlmMcWarpArgs;
    const gpu::ElemType pix = pixel_elem_of(info.n);
    t.record("NlmMcWarpInfo");
    t.field("n", info.n, as_int("LANES"));
    t.field("step", info.step, as_uint("STEP"));
    t.field("blocks_x", info.blocks_x, as_uint("BLOCKS_X"));
    t.field("blocks_y", info.blocks_y, as_uint("BLOCKS_Y"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("inner_x", info.inner_x, as_uint("INNER_X"));
    t.field("inner_y", info.inner_y, as_uint("INNER_Y"));
    t.buffer("src", pix, gpu::Access::ReadOnly, &A::src,
             "PIX [>= (src_frame + 1) x height x width]: the source ring",
             frame_extent(info.width, info.height, info.n));
    t.buffer("dst", pix, gpu::Access::WriteOnly, &A::dst,
             "PIX [>= (dst_frame + 1) x height x width]: a distinct ring",
             frame_extent(info.width, info.height, info.n));
    t.buffer("mv_field", gpu::ElemType::Int, gpu::Access::ReadOnly, &A::mv_field,
             "int [2 x blocks_x x blocks_y]: (x, y) per block, row-major",
             Extent{.elements = 2 * uint64_t{info.blocks_x} * info.blocks_y});
    t.scalar("src_frame", &A::src_frame, "slot read");
    t.scalar("dst_frame", &A::dst_frame, "slot written");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmMcWarpInfo& info);
  // 16 x 16 workgroups covering the frame.
  static constexpr gpu::GroupDims kGroup{.x = 16, .y = 16, .z = 1};
  static gpu::LaunchGrid grid(const NlmMcWarpInfo& info) {
    return image_grid(info.width, info.height, kGroup);
  }
};

}  // namespace lumivex::core::kernels::motion
