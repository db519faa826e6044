/*
 * Queues block matching between two slots of a luma pyramid and builds the views and records that
 * matching needs. run_analyse may first queue a coarse search that writes out.vectors; the fine
 * search then takes that same field as its seed and overwrites it, so the order of the two
 * launches matters. run_seeded_refine enters at the fine search and relies on vectors an earlier
 * pass left in the field. The record builders and the passes must be given the same context and
 * frame size, because block counts and strides are split between the two.
 */
#include "analysis/motion/analyse.hpp"

#include <algorithm>

#include "analysis/motion/kernel_set.hpp"
#include "analysis/motion/region.hpp"

namespace lumivex::core::analysis::motion {
namespace {

// The offset is in bytes and the length in elements. Size, slot count and alignment all enter the
// offset, so they must be the values the pyramid was laid out with, or the view lands on another
// plane.
gpu::BufferView level_plane(const gpu::GpuBuffer& pyramid, const FramePair& pair,
                            uint64_t alignment, uint32_t level, uint32_t slot) {
  const LevelDims d = level_dims(pair.width, pair.height, level);
  return region(
      pyramid,
      pyramid_slot_byte_offset(pair.width, pair.height, pair.slots, level, slot, alignment),
      uint64_t{d.width} * d.height);
}

// The fine search of `fine`, seeded from the field when use_seed is 1.
Result<void> fine_search(kernels::motion::MotionLauncher& launcher, const FineKernel& fine,
                         const MotionCtx& ctx, const FramePair& pair, uint32_t use_seed,
                         const gpu::GpuBuffer& pyramid, const MatchOutput& out) {
  // Both planes come from level 0 whatever the number of levels. The field is seed and result at
  // once. out.write_confidence is not consulted here: the record the kernel was described with
  // decides that, so the two must agree, or a one-float placeholder view would be bound to a
  // kernel that writes a value per block.
  const kernels::motion::NlmMcBlockMatchFineArgs args{
      .centre = level_plane(pyramid, pair, ctx.alignment, 0, pair.centre),
      .neighbour = level_plane(pyramid, pair, ctx.alignment, 0, pair.neighbour),
      .mv_field = out.vectors,
      .confidence = out.confidence,
      .sad_noise_floor = out.thresholds.sad_noise_floor,
      .thsad = out.thresholds.thsad,
      .use_seed = use_seed,
      .blocks_y = ctx.blocks_y};
  auto queued = launch(launcher, fine, args);
  if (!queued) return std::unexpected(queued.error().error().context("fine block matching"));
  return {};
}

}  // namespace

gpu::BufferView vector_field(const MotionCtx& ctx, const gpu::BufferView& fields, uint32_t k) {
  // The offset steps by the padded stride while the length is the field's own words, so the view
  // leaves out the padding before the next field.
  return region(fields, mv_field_byte_offset(ctx, k), ctx.field_words());
}

gpu::BufferView confidence_field(const MotionCtx& ctx, const gpu::BufferView& fields, uint32_t k) {
  return region(fields, confidence_byte_offset(ctx, k), ctx.blocks());
}

MatchOutput match_output(const MotionCtx& ctx, const gpu::GpuBuffer& vectors, uint32_t k,
                         const gpu::GpuBuffer& confidence, bool write_confidence,
                         const MatchThresholds& thresholds) {
  // Without confidence the kernel argument still needs a view, so `confidence` has to be a buffer
  // of at least one float even when nothing is written to it.
  return MatchOutput{.vectors = vector_field(ctx, vectors.whole(), k),
                     .confidence = write_confidence ? confidence_field(ctx, confidence.whole(), k)
                                                    : region(confidence, 0, 1),
                     .write_confidence = write_confidence,
                     .thresholds = thresholds};
}

kernels::motion::NlmMcBlockMatchCoarseInfo coarse_info(const MotionCtx& ctx, uint32_t width,
                                                       uint32_t height) {
  // Needs at least one level: with zero the unsigned subtraction would wrap and the shifts below
  // would be undefined.
  const uint32_t top = ctx.pyramid_levels - 1;
  const LevelDims d = level_dims(width, height, top);
  // Block size and step shrink with the level: with 3 levels top is 2, so blocks of 16 every 8
  // pixels become blocks of 4 every 2, and level_scale is 4. The floors matter for small settings:
  // a step of 2 shifted by 2 gives 0 and is raised to 1, and a block of 4 gives 1 and is raised to
  // 2. The search radius is passed unshifted, and the fine grid goes along because the result is
  // laid out on it.
  return kernels::motion::NlmMcBlockMatchCoarseInfo{
      .level_width = d.width,
      .level_height = d.height,
      .blksize = std::max<uint32_t>(ctx.blksize >> top, 2),
      .step = std::max<uint32_t>(ctx.step >> top, 1),
      .search_radius = ctx.search_radius,
      .level_scale = 1u << top,
      .fine_blocks_x = ctx.blocks_x,
      .fine_blocks_y = ctx.blocks_y,
      .fine_step = ctx.step};
}

kernels::motion::NlmMcBlockMatchFineInfo fine_info(const MotionCtx& ctx, uint32_t width,
                                                   uint32_t height, uint32_t radius,
                                                   bool write_confidence, bool still_window) {
  // The radius is a parameter and not ctx.search_radius, so one builder serves both the direct
  // search and the smaller refinement. blocks_y is absent from the record because fine_search
  // passes it at launch.
  return kernels::motion::NlmMcBlockMatchFineInfo{.write_confidence = write_confidence,
                                                  .width = width,
                                                  .height = height,
                                                  .blksize = ctx.blksize,
                                                  .step = ctx.step,
                                                  .search_radius = radius,
                                                  .blocks_x = ctx.blocks_x,
                                                  .still_window = still_window};
}

Result<void> run_analyse(kernels::motion::MotionLauncher& launcher,
                         const AnalyseKernels& analyse_kernels, const MotionCtx& ctx,
                         const FramePair& pair, const gpu::GpuBuffer& pyramid,
                         const MatchOutput& out) {
  const bool coarse = ctx.pyramid_levels > 1;
  if (coarse) {
    // Checked before anything is queued, so a context with several levels and a kernel set
    // described for one level ends in an error and not in an empty optional being read.
    if (!analyse_kernels.coarse) return fail("the analysis has no coarse search for its levels");
    const uint32_t top = ctx.pyramid_levels - 1;
    const kernels::motion::NlmMcBlockMatchCoarseArgs args{
        .centre = level_plane(pyramid, pair, ctx.alignment, top, pair.centre),
        .neighbour = level_plane(pyramid, pair, ctx.alignment, top, pair.neighbour),
        .mv_field = out.vectors};
    auto queued = launch(launcher, *analyse_kernels.coarse, args);
    if (!queued) return std::unexpected(queued.error().error().context("coarse block matching"));
  }
  // With one level nothing has written the field in this call, so use_seed is 0 and leftovers of
  // an earlier match are not taken as a starting point.
  return fine_search(launcher, analyse_kernels.fine, ctx, pair, coarse ? 1 : 0, pyramid, out);
}

Result<void> run_seeded_refine(kernels::motion::MotionLauncher& launcher, const FineKernel& refine,
                               const MotionCtx& ctx, const FramePair& pair,
                               const gpu::GpuBuffer& pyramid, const MatchOutput& out) {
  return fine_search(launcher, refine, ctx, pair, 1, pyramid, out);
}

}  // namespace lumivex::core::analysis::motion
