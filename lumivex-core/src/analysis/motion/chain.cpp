/*
 * Measures motion between adjacent frames once, keeps it in a ring of pair slots, and composes
 * longer fields from it. For a new frame either run_pair_analyse or zero_pair_slot fills both
 * directions of its slot; dispatch_chain_compose then walks the slots and writes one field of
 * mv_field. Each slot on a walk must have been filled before the composition is queued. The
 * composed field is then in place as the seed of run_seeded_refine.
 */
#include "analysis/motion/chain.hpp"

#include "analysis/motion/analyse.hpp"
#include "analysis/motion/region.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::analysis::motion {

Result<void> run_pair_analyse(kernels::motion::MotionLauncher& launcher,
                              const AnalyseKernels& analyse_kernels, const MotionCtx& ctx,
                              const AdjacentPair& pair, const gpu::GpuBuffer& pyramid,
                              const gpu::GpuBuffer& pair_ring,
                              const gpu::GpuBuffer& confidence_placeholder) {
  // Each row is {centre, neighbour}. The row index is also the direction within the pair slot, so
  // row 0, older to newer, lands in the half that forward walks read, and row 1 in the half for
  // backward walks.
  const uint32_t slots[2][2] = {{pair.older_slot, pair.newer_slot},
                                {pair.newer_slot, pair.older_slot}};
  for (uint32_t dir = 0; dir < 2; ++dir) {
    // The thresholds are fillers, as no confidence is written; the kernels must have been
    // described without confidence, since the view holds one float.
    const MatchOutput out{
        .vectors = region(pair_ring, pair_byte_offset(ctx, pair.pair_slot, dir), ctx.field_words()),
        .confidence = region(confidence_placeholder, 0, 1),
        .write_confidence = false,
        .thresholds = MatchThresholds{.sad_noise_floor = 0.0f, .thsad = 1.0f}};
    const FramePair frames{.width = pair.width,
                           .height = pair.height,
                           .slots = pair.slots,
                           .centre = slots[dir][0],
                           .neighbour = slots[dir][1]};
    // If direction 1 fails, direction 0 is already queued, so after an error the slot may hold one
    // new and one old field and should not be walked.
    if (auto ok = run_analyse(launcher, analyse_kernels, ctx, frames, pyramid, out); !ok) {
      return ok;
    }
  }
  return {};
}

gpu::GpuResult<kernels::motion::NlmMcPairZeroInfo> pair_zero_info(const MotionCtx& ctx) {
  // The record holds 32-bit lengths, so a field with more words than that is turned into an error
  // and not cut short.
  const auto words = kernels::record_u32(kernels::motion::NlmMcPairZero::kName, ctx.field_words(),
                                         "a vector field's words");
  if (!words) return std::unexpected(words.error());
  return kernels::motion::NlmMcPairZeroInfo::for_length(*words);
}

Result<void> zero_pair_slot(kernels::motion::MotionLauncher& launcher,
                            const MotionKernel<kernels::motion::NlmMcPairZeroInfo>& zero,
                            const MotionCtx& ctx, const gpu::GpuBuffer& pair_ring,
                            uint32_t pair_slot) {
  // The kernel clears one field's length, so each direction takes its own launch, and any padding
  // between the two is left as it was. Zero vectors make the slot a step without motion in a
  // chain.
  for (uint32_t dir = 0; dir < 2; ++dir) {
    const kernels::motion::NlmMcPairZeroArgs args{
        .dst = region(pair_ring, pair_byte_offset(ctx, pair_slot, dir), ctx.field_words())};
    auto queued = launch(launcher, zero, args);
    if (!queued) return std::unexpected(queued.error().error().context("pair slot clearing"));
  }
  return {};
}

gpu::GpuResult<kernels::motion::NlmMcChainComposeInfo> compose_info(const MotionCtx& ctx,
                                                                    uint32_t width, uint32_t height,
                                                                    uint32_t pair_slots,
                                                                    bool forward, uint32_t steps) {
  // The slot stride is twice the direction's: it fits, the direction fits.
  const auto slot = kernels::record_u32(kernels::motion::NlmMcChainCompose::kName,
                                        ctx.pair_slot_stride(), "words of a motion pair slot");
  if (!slot) return std::unexpected(slot.error());
  // Lengths are in words, and the slot splits evenly into its two directions: 2048 words give a
  // dir_len of 1024. Direction and number of steps are part of the record, so each combination
  // needs its own described kernel.
  return kernels::motion::NlmMcChainComposeInfo{.forward = forward,
                                                .steps = steps,
                                                .pair_ring_slots = pair_slots,
                                                .dir_len = *slot / 2,
                                                .slot_len = *slot,
                                                .step = ctx.step,
                                                .width = width,
                                                .height = height,
                                                .blocks_x = ctx.blocks_x,
                                                .blocks_y = ctx.blocks_y};
}

Result<void> dispatch_chain_compose(kernels::motion::MotionLauncher& launcher,
                                    const ComposeKernel& compose, const MotionCtx& ctx,
                                    const ChainWalk& walk, const gpu::GpuBuffer& pair_ring,
                                    const gpu::GpuBuffer& mv_field) {
  // The whole ring is bound because a walk wraps around: with 4 pair slots, three forward steps
  // from slot 3 read slots 3, 0 and 1, and three backward steps from slot 1 read 1, 0 and 3. The
  // slot count comes from the kernel's own record, which keeps the view as long as the modulo the
  // kernel was described with. The start slot is a launch argument, so one kernel serves every
  // position of the ring.
  const kernels::motion::NlmMcChainComposeArgs args{
      .pair_ring =
          region(pair_ring, 0, uint64_t{compose.info.pair_ring_slots} * ctx.pair_slot_stride()),
      .mv_field = region(mv_field, mv_field_byte_offset(ctx, walk.field), ctx.field_words()),
      .start_pair_slot = walk.start_pair_slot};
  auto queued = launch(launcher, compose, args);
  if (!queued) return std::unexpected(queued.error().error().context("chain composition"));
  return {};
}

}  // namespace lumivex::core::analysis::motion
