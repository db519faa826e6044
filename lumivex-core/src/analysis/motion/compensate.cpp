/*
 * Warps one slot of a source ring through a vector field into the same slot of a compensated ring.
 * warp_info fixes the grid and frame size in the kernel's record, and run_compensate supplies the
 * rings, the slot and the field at launch. The field must have received its final vectors before
 * the warp is queued.
 */
#include "analysis/motion/compensate.hpp"

#include "analysis/motion/region.hpp"

namespace lumivex::core::analysis::motion {

kernels::motion::NlmMcWarpInfo warp_info(const MotionCtx& ctx, uint32_t lanes, uint32_t width,
                                         uint32_t height) {
  // The inner block counts are worked out per axis, each from its own frame side and block count,
  // so width and height must not be swapped.
  return kernels::motion::NlmMcWarpInfo{.n = lanes,
                                        .step = ctx.step,
                                        .blocks_x = ctx.blocks_x,
                                        .blocks_y = ctx.blocks_y,
                                        .width = width,
                                        .height = height,
                                        .inner_x = inner_blocks(width, ctx, ctx.blocks_x),
                                        .inner_y = inner_blocks(height, ctx, ctx.blocks_y)};
}

Result<void> run_compensate(
    kernels::motion::MotionLauncher& launcher,
    const kernels::motion::MotionKernel<kernels::motion::NlmMcWarpInfo>& warp_kernel,
    const MotionCtx& ctx, const WarpSlot& warp, const gpu::GpuBuffer& source,
    const gpu::GpuBuffer& compensated, const gpu::GpuBuffer& mv_field) {
  // Counted in elements. Widening the first factor keeps the whole product in 64 bits: 4 lanes of
  // 3840 x 2160 over 130 slots are 4,313,088,000 elements, more than 32 bits hold.
  const uint64_t ring = uint64_t{warp.lanes} * warp.width * warp.height * warp.slots;
  const kernels::motion::NlmMcWarpArgs args{
      .src = region(source, 0, ring),
      .dst = region(compensated, 0, ring),
      .mv_field = region(mv_field, mv_field_byte_offset(ctx, warp.field), ctx.field_words()),
      .src_frame = warp.slot,
      .dst_frame = warp.slot};
  auto queued = launch(launcher, warp_kernel, args);
  if (!queued) return std::unexpected(queued.error().error().context("motion compensation"));
  return {};
}

}  // namespace lumivex::core::analysis::motion
