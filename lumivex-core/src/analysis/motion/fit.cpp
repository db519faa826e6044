/*
 * Tests the block grids of a motion layout against the device's workgroup counts, so that an
 * oversized frame is refused before a launch is tried. The main grid is tested first, then the
 * coarse grid where there is more than one pyramid level, then the confidence grid. The first
 * refusal ends the test and becomes the result; a layout with neither context succeeds.
 */
#include "analysis/motion/fit.hpp"

#include <fmt/format.h>

#include "analysis/motion/analyse.hpp"

namespace lumivex::core::analysis::motion {
namespace {

uint32_t group_limit(const gpu::DeviceProps& props, int axis) {
  // A reported limit of 0 is replaced by 65535, since compared as it stands it would refuse every
  // grid.
  return props.max_group_count[axis] != 0 ? props.max_group_count[axis] : 65535u;
}

Result<void> check_grid(const gpu::DeviceProps& props, const model::FrameShape& shape,
                        const char* what, uint32_t x, uint32_t y) {
  // Equality passes: under a limit of 65535, a side of 65535 blocks fits and one of 65536 is
  // refused.
  if (x <= group_limit(props, 0) && y <= group_limit(props, 1)) return {};
  return fail(fmt::format(
      "frame dimensions {}x{} need a {} of {}x{} blocks, one workgroup each, the device allows "
      "{}x{}",
      shape.width, shape.height, what, x, y, group_limit(props, 0), group_limit(props, 1)));
}

}  // namespace

Result<void> check_motion_fits(const gpu::DeviceProps& props, const model::FrameShape& shape,
                               const MotionLayout& layout) {
  if (layout.mc_ctx) {
    const MotionCtx& ctx = *layout.mc_ctx;
    if (auto ok = check_grid(props, shape, "motion block grid", ctx.blocks_x, ctx.blocks_y); !ok) {
      return ok;
    }
    if (ctx.pyramid_levels > 1) {
      // The grid is read from the same coarse_info record that the coarse kernel is described
      // with, so the two cannot drift apart.
      const gpu::LaunchGrid g = coarse_info(ctx, shape.width, shape.height).grid();
      if (auto ok = check_grid(props, shape, "coarse motion grid", g.x, g.y); !ok) return ok;
    }
  }
  if (layout.confidence_ctx) {
    const MotionCtx& ctx = *layout.confidence_ctx;
    if (auto ok = check_grid(props, shape, "confidence block grid", ctx.blocks_x, ctx.blocks_y);
        !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace lumivex::core::analysis::motion
