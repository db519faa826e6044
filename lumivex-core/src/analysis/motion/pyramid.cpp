/*
 * Queues the passes that fill one slot of the luma pyramid: an extraction from the ring into level
 * 0, then one downscale per further level. Each downscale reads the plane the previous launch
 * wrote, so the order is fixed. An error stops the build with the launches before it already
 * queued.
 */
#include "analysis/motion/pyramid.hpp"

#include <string>

#include "analysis/motion/region.hpp"

namespace lumivex::core::analysis::motion {

Result<void> run_pyramid_build(kernels::motion::MotionLauncher& launcher,
                               const PyramidKernels& pyramid_kernels, const MotionCtx& ctx,
                               const PyramidBuild& build, const gpu::GpuBuffer& source,
                               const gpu::GpuBuffer& pyramid) {
  const uint32_t w = build.width;
  const uint32_t h = build.height;
  // Binds one level of the build's slot without its padding. As the view starts at that plane, the
  // frame indices into it are 0, while the extraction's source is the whole ring and is indexed by
  // slot.
  const auto plane = [&](uint32_t level) {
    const LevelDims d = level_dims(w, h, level);
    return region(pyramid,
                  pyramid_slot_byte_offset(w, h, build.slots, level, build.slot, ctx.alignment),
                  uint64_t{d.width} * d.height);
  };
  // The extraction writes exactly the slot's level-0 plane, so it binds that
  // plane alone: a binding of every slot's plane from this one would run
  // past the end of the pyramid.
  const kernels::motion::NlmMcExtractLumaArgs extract{
      .src = region(source, 0, uint64_t{w} * h * build.slots * build.lanes),
      .dst = plane(0),
      .src_frame = build.slot,
      .dst_frame = 0};
  auto queued = launch(launcher, pyramid_kernels.extract, extract);
  if (!queued) return std::unexpected(queued.error().error().context("luma extraction"));
  for (uint32_t level = 1; level < ctx.pyramid_levels; ++level) {
    // Kernels described for fewer levels than ctx has would otherwise be indexed past the end of
    // the vector.
    if (level > pyramid_kernels.downscale.size()) {
      return fail("the pyramid's kernels stop below level " + std::to_string(level));
    }
    queued =
        launch(launcher, pyramid_kernels.downscale[level - 1],
               kernels::motion::NlmMcDownscaleArgs{
                   .src = plane(level - 1), .dst = plane(level), .src_frame = 0, .dst_frame = 0});
    if (!queued) return std::unexpected(queued.error().error().context("pyramid downscale"));
  }
  return {};
}

}  // namespace lumivex::core::analysis::motion
