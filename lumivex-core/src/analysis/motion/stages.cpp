/*
 * Queues the GPU work that finds motion between frames and uses it to align neighbours with a
 * centre frame. As a frame enters the ring its pyramids are built first, and with chaining its
 * pair with the previous frame is then analysed or zeroed. For an output window, motion vectors
 * are searched directly or composed from stored pairs, then drive the warps into the compensated
 * rings. A separate path fills confidence fields on their own grid. The layout decides which steps
 * run: a step that is switched off succeeds without launching anything, while a missing buffer or
 * kernel that the layout implies comes back as an error.
 */
#include "analysis/motion/stages.hpp"

#include <array>
#include <cstdlib>

#include "analysis/motion/chain.hpp"
#include "analysis/motion/compensate.hpp"
#include "analysis/motion/confidence.hpp"
#include "analysis/motion/pyramid.hpp"
#include "analysis/motion/region.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/core/setup/invariant.hpp"
#include "model/frame_shape.hpp"

namespace lumivex::core::analysis::motion {
namespace {

// Adds the stage name to a failure only, so a successful result passes through untouched and the
// original error stays underneath the context.
Result<void> staged(Result<void> result, const char* stage) {
  if (result) return result;
  return std::unexpected(result.error().context(stage));
}

// A buffer the configuration implies is missing: a broken invariant of the
// stream, reported on the frame rather than ending the host.
Result<void> require(const gpu::GpuBuffer& buffer, const char* invariant) {
  if (buffer.valid()) return {};
  return std::unexpected(broken_invariant(invariant));
}

// A kernel the configuration implies is missing from the stream's set.
template <class K>
Result<void> require_kernel(const K* kernel, const char* invariant) {
  if (kernel != nullptr) return {};
  return std::unexpected(broken_invariant(invariant));
}

// Frame `slot` of `src` into the same slot of `dst`, both rings of the shape.
Result<void> copy_slot(kernels::motion::MotionLauncher& launcher,
                       const MotionKernel<kernels::GpuCopyInfo>& copy,
                       const model::FrameShape& shape, const gpu::GpuBuffer& src,
                       const gpu::GpuBuffer& dst, uint32_t slot) {
  const uint64_t frame = shape.frame_floats();
  auto at = model::slot_offset(slot, frame);
  if (!at) return std::unexpected(at.error().context("centre copy"));
  // Both views span the whole ring from 0, and the offset alone picks the frame. The same offset
  // serves source and destination because both rings share one shape, so the copy lands in the
  // slot it came from.
  const kernels::GpuCopyArgs args{.src = region(src, 0, shape.ring_floats()),
                                  .dst = region(dst, 0, shape.ring_floats()),
                                  .src_offset = *at,
                                  .dst_offset = *at};
  auto queued = launch_kernel(launcher, copy, copy.info, args);
  if (!queued) return std::unexpected(queued.error().error().context("centre copy"));
  return {};
}

// k = d + r for d < 0, d + r - 1 for d > 0.
uint32_t field_of(int32_t d, uint32_t r) {
  // With r = 2, d = -2, -1, 1, 2 gives k = 0, 1, 2, 3: the 2r fields are packed without a hole for
  // the centre. d must not be 0, which would share field r - 1 + 0 with d = -1. The sum is done in
  // signed arithmetic before the cast.
  return static_cast<uint32_t>(d < 0 ? d + static_cast<int32_t>(r)
                                     : d + static_cast<int32_t>(r) - 1);
}

}  // namespace

Result<MotionStages> MotionStages::assemble(const model::ServiceParams& params, MotionLayout layout,
                                            MotionBuffers buffers, StreamRings rings,
                                            uint32_t chain_reach, kernels::DeviceForm form) {
  // The kernels are described before anything is moved, because this call still needs layout and
  // rings.shape, which the moves below hand over to the result.
  auto kernels = MotionKernelSet::describe(layout, rings.shape, chain_reach, form);
  if (!kernels) {
    return std::unexpected(kernels.error().error().context("the motion kernels are refused"));
  }
  MotionStages stages;
  stages.layout_ = std::move(layout);
  stages.buffers_ = std::move(buffers);
  stages.kernels_ = std::move(*kernels);
  stages.rings_ = std::move(rings);
  stages.thsad_scale_ = params.thsad_scale();
  // Read from stages.layout_, since the layout parameter has been moved from by now. A nonzero
  // confidence_buf in the layout is what makes the motion search write confidence along with its
  // vectors.
  stages.write_confidence_ = stages.layout_.confidence_buf != 0;
  return stages;
}

Result<MotionStages> MotionStages::create(gpu::GpuClient& client,
                                          const model::ServiceParams& params, StreamRings rings,
                                          uint64_t alignment, uint32_t chain_reach,
                                          kernels::DeviceForm form) {
  // The layout comes first because it determines the buffers to allocate, and it reads rings.shape
  // before rings is moved into assemble.
  MotionLayout layout = MotionLayout::of(params, rings.shape, alignment, chain_reach);
  auto buffers = MotionBuffers::allocate(client, layout);
  if (!buffers) return std::unexpected(buffers.error());
  return assemble(params, std::move(layout), std::move(*buffers), std::move(rings), chain_reach,
                  form);
}

// Must be queued for a slot before analyse_adjacent_pair or a motion estimate uses that slot, as
// both search in these pyramids. A frame overwriting the slot needs the build again.
Result<void> MotionStages::build_pyramids_for_slot(kernels::motion::MotionLauncher& launcher,
                                                   uint32_t slot) const {
  if (!layout_.mc_ctx) return {};
  if (auto ok = require_kernel(kernels_.pyramid ? &*kernels_.pyramid : nullptr,
                               "motion kernels described for the stream's configuration");
      !ok) {
    return ok;
  }
  const PyramidKernels& pyramid = *kernels_.pyramid;
  const model::FrameShape& s = rings_.shape;
  const PyramidBuild build{
      .width = s.width, .height = s.height, .slots = s.slots, .slot = slot, .lanes = s.lanes};
  if (buffers_.pyramid_input.valid()) {
    if (auto ok = run_pyramid_build(launcher, pyramid, *layout_.mc_ctx, build, rings_.input,
                                    buffers_.pyramid_input);
        !ok) {
      return staged(ok, "input pyramid build dispatch failed");
    }
  }
  // The guide's pyramid needs both its buffer and the guide ring. Without either, the input
  // pyramid alone is enough for success.
  if (buffers_.pyramid_reference.valid() && rings_.reference.valid()) {
    return staged(run_pyramid_build(launcher, pyramid, *layout_.mc_ctx, build, rings_.reference,
                                    buffers_.pyramid_reference),
                  "reference pyramid build dispatch failed");
  }
  return {};
}

Result<void> MotionStages::build_confidence_pyramid_for_slot(
    kernels::motion::MotionLauncher& launcher, uint32_t slot) const {
  // Without its own confidence grid there is nothing to build. This pyramid is always made from
  // the input ring, even when the stream has a guide.
  if (!layout_.confidence_ctx || !buffers_.confidence_pyramid.valid()) return {};
  if (auto ok = require_kernel(kernels_.pyramid ? &*kernels_.pyramid : nullptr,
                               "motion kernels described for the stream's configuration");
      !ok) {
    return ok;
  }
  const model::FrameShape& s = rings_.shape;
  return staged(run_pyramid_build(launcher, *kernels_.pyramid, *layout_.confidence_ctx,
                                  PyramidBuild{.width = s.width,
                                               .height = s.height,
                                               .slots = s.slots,
                                               .slot = slot,
                                               .lanes = s.lanes},
                                  rings_.input, buffers_.confidence_pyramid),
                "confidence pyramid build dispatch failed");
}

Result<void> MotionStages::analyse_adjacent_pair(kernels::motion::MotionLauncher& launcher,
                                                 uint64_t frame, uint32_t slot) const {
  // Frame 0 has no predecessor to pair with, and without chaining no pairs are kept, since each
  // neighbour is then searched directly.
  if (frame == 0 || !layout_.mc_ctx || !layout_.chains) return {};
  if (auto ok = require(buffers_.pair_ring, "pair_ring allocated when Chained is active"); !ok) {
    return ok;
  }
  if (auto ok = require(buffers_.search_pyramid(), "pyramid_input allocated when mc_ctx is Some");
      !ok) {
    return ok;
  }
  if (auto ok = require_kernel(kernels_.chain ? &*kernels_.chain : nullptr,
                               "motion kernels described for the stream's configuration");
      !ok) {
    return ok;
  }
  const model::FrameShape& s = rings_.shape;
  // Steps back one slot with wraparound. Adding s.slots before subtracting keeps the unsigned
  // value from going below 0: with 5 slots, slot 0 gives (0 + 5 - 1) % 5 = 4, and slot 3 gives 7 %
  // 5 = 2.
  const uint32_t older = (slot + s.slots - 1) % s.slots;
  // Two different rings are indexed here. The older and newer slots address frames in the frame
  // ring, while pair_slot follows the running frame number through a ring of 2r pairs, so the two
  // must not be interchanged.
  const AdjacentPair pair{.width = s.width,
                          .height = s.height,
                          .slots = s.slots,
                          .older_slot = older,
                          .newer_slot = slot,
                          .pair_slot = pair_slot_of(frame, layout_.temporal_radius)};
  return staged(run_pair_analyse(launcher, kernels_.chain->pair, *layout_.mc_ctx, pair,
                                 buffers_.search_pyramid(), buffers_.pair_ring, rings_.placeholder),
                "pair analyse dispatch failed");
}

// Clearing replaces the search for a repeated frame, and it cannot simply be skipped: the pair
// slot would still hold an older pair. With r = 2, frame 9 uses slot 1, last filled by frame 5,
// and chains crossing it would add that stale motion.
Result<void> MotionStages::zero_adjacent_pair(kernels::motion::MotionLauncher& launcher,
                                              uint64_t frame) const {
  if (!layout_.mc_ctx || !layout_.chains) return {};
  if (auto ok = require(buffers_.pair_ring, "pair_ring allocated when Chained is active"); !ok) {
    return ok;
  }
  if (auto ok = require_kernel(kernels_.chain ? &*kernels_.chain : nullptr,
                               "motion kernels described for the stream's configuration");
      !ok) {
    return ok;
  }
  return staged(zero_pair_slot(launcher, kernels_.chain->zero, *layout_.mc_ctx, buffers_.pair_ring,
                               pair_slot_of(frame, layout_.temporal_radius)),
                "pair slot clearing dispatch failed");
}

// Requires mc_ctx to be set, as its block size is read without a check. run_motion_estimate tests
// for it before calling.
MatchThresholds MotionStages::motion_thresholds(float sigma) const {
  // Searched on a prefiltered guide, a true match still differs by the noise
  // the guide keeps, up to the input's where the prefilter found no match;
  // a floor of 0 distrusted every block and weighted the neighbours out.
  return match_thresholds(sigma, thsad_scale_, layout_.mc_ctx->blksize);
}

// Fills field k by one of two routes: a direct search between the two frames, or a chain of stored
// adjacent pairs followed by a refinement against the pyramid. Position pos + d must lie inside
// the window, and k is the caller's choice of field, not derived from d here.
Result<uint32_t> MotionStages::run_motion_estimate(kernels::motion::MotionLauncher& launcher,
                                                   const model::RingWindow& window, float sigma,
                                                   int32_t pos, int32_t d, uint32_t k) const {
  if (!layout_.mc_ctx) {
    return std::unexpected(
        broken_invariant("motion_ctx called without motion compensation active"));
  }
  if (auto ok = require(buffers_.mv_field, "mv_field allocated when mc_ctx is Some"); !ok) {
    return std::unexpected(ok.error());
  }
  const MotionCtx& ctx = *layout_.mc_ctx;
  const model::FrameShape& s = rings_.shape;
  const uint32_t slot = window.position_slot(int64_t{pos} + d);
  const FramePair pair{.width = s.width,
                       .height = s.height,
                       .slots = s.slots,
                       .centre = window.position_slot(pos),
                       .neighbour = slot};
  // The output always needs some confidence buffer to bind, so the placeholder stands in when none
  // is allocated, and write_confidence_ tells the kernel whether to write it.
  const MatchOutput out =
      match_output(ctx, buffers_.mv_field, k,
                   buffers_.confidence_buf.valid() ? buffers_.confidence_buf : rings_.placeholder,
                   write_confidence_, motion_thresholds(sigma));
  Result<void> ok;
  if (!layout_.chains) {
    if (!kernels_.direct)
      return std::unexpected(
          broken_invariant("motion kernels described for the stream's configuration"));
    ok = run_analyse(launcher, *kernels_.direct, ctx, pair, buffers_.search_pyramid(), out);
  } else {
    if (auto ok = require(buffers_.pair_ring, "pair_ring allocated when Chained is active"); !ok) {
      return std::unexpected(ok.error());
    }
    // The compose kernel depends on the direction and on the number of frames crossed. A null
    // result covers both a missing chain set and a distance beyond the described reach, so
    // kernels_.chain can be dereferenced further down.
    const ComposeKernel* compose =
        kernels_.chain ? kernels_.chain->walk(d > 0, static_cast<uint32_t>(std::abs(d))) : nullptr;
    if (compose == nullptr) {
      return std::unexpected(broken_invariant("chains described as far as the window reaches"));
    }
    // The pair ring holds frame i - 1 to frame i in slot i mod 2r: the walk
    // starts with the pair that leaves the centre in d's direction.
    const uint32_t r = layout_.temporal_radius;
    // Adding 2r - 1 is the same as subtracting 1 modulo 2r, without an unsigned value dropping
    // below 0. With r = 2, frame_count = 7 and pos = 2, a forward walk starts from 9, slot 1, and
    // a backward walk from 12, slot 0, the pair just before it.
    const uint64_t from = window.frame_count + static_cast<uint64_t>(pos) + (d < 0 ? 2 * r - 1 : 0);
    const ChainWalk walk{.start_pair_slot = pair_slot_of(from, r), .field = k};
    // Composition has to be queued before the refinement: it writes the chained vectors into field
    // k, and the refinement works on that same field through out. If composing fails, the
    // refinement is not launched.
    ok = dispatch_chain_compose(launcher, *compose, ctx, walk, buffers_.pair_ring,
                                buffers_.mv_field);
    if (ok) {
      ok = run_seeded_refine(launcher, kernels_.chain->refine, ctx, pair, buffers_.search_pyramid(),
                             out);
    }
  }
  if (!ok) return std::unexpected(ok.error());
  // The slot is returned so that the caller warps exactly the frame that was searched.
  return slot;
}

Result<void> MotionStages::run_motion_stage(kernels::motion::MotionLauncher& launcher,
                                            const model::RingWindow& window, float sigma,
                                            const Counted& counted) const {
  // Radius 0 leaves no neighbours, so even the centre copy is skipped.
  if (!layout_.mc_ctx || layout_.temporal_radius == 0) return {};
  // Buffers and kernels are all checked before the first launch, so a broken configuration does
  // not leave a frame with only part of its work queued.
  for (const auto& [buffer, invariant] :
       {std::pair{&buffers_.pyramid_input, "pyramid_input allocated when mc_ctx is Some"},
        std::pair{&buffers_.mv_field, "mv_field allocated when mc_ctx is Some"},
        std::pair{&buffers_.compensated_input,
                  "compensated_input allocated when mc_ctx is Some"}}) {
    if (auto ok = require(*buffer, invariant); !ok) return ok;
  }
  if (!kernels_.warp || !kernels_.centre_copy) {
    return std::unexpected(
        broken_invariant("motion kernels described for the stream's configuration"));
  }
  const model::FrameShape& s = rings_.shape;
  const int32_t r = static_cast<int32_t>(layout_.temporal_radius);
  const uint32_t centre = window.position_slot(r);
  // The centre frame is never warped: its copy completes each compensated
  // ring, since the pair kernels read the centre from the same ring.
  const auto& copy = *kernels_.centre_copy;
  if (auto ok = copy_slot(launcher, copy, s, rings_.input, buffers_.compensated_input, centre);
      !ok) {
    return ok;
  }
  // The guide is warped only when both its ring and its compensated ring exist; the flag keeps the
  // centre copy and the neighbour warps in agreement.
  const bool guide = rings_.reference.valid() && buffers_.compensated_reference.valid();
  if (guide) {
    if (auto ok =
            copy_slot(launcher, copy, s, rings_.reference, buffers_.compensated_reference, centre);
        !ok) {
      return ok;
    }
  }
  for (int32_t d = -r; d <= r; ++d) {
    // A neighbour the main pass weighs by 0 needs no motion: the search and
    // warps are most of a frame's motion work, and a clip's first and last
    // r frames hold such repeats.
    if (d == 0 || (counted && !counted(r + d))) continue;
    const uint32_t k = field_of(d, layout_.temporal_radius);
    auto slot = run_motion_estimate(launcher, window, sigma, r, d, k);
    if (!slot) return std::unexpected(slot.error());
    const WarpSlot warp{.lanes = s.lanes,
                        .width = s.width,
                        .height = s.height,
                        .slots = s.slots,
                        .slot = *slot,
                        .field = k};
    // Queued after the estimate because it reads the vectors just written to field k.
    if (auto ok = run_compensate(launcher, *kernels_.warp, *layout_.mc_ctx, warp, rings_.input,
                                 buffers_.compensated_input, buffers_.mv_field);
        !ok) {
      return ok;
    }
    // The guide reuses the input's vectors instead of a search of its own, which keeps both
    // compensated rings aligned with each other.
    if (guide) {
      if (auto ok =
              run_compensate(launcher, *kernels_.warp, *layout_.mc_ctx, warp, rings_.reference,
                             buffers_.compensated_reference, buffers_.mv_field);
          !ok) {
        return ok;
      }
    }
  }
  return {};
}

// Measures confidence for streams that have a separate confidence grid. The confidence pyramid
// must already hold the centre's slot and that of each counted neighbour. A failure stops the
// loop, leaving later fields as they were.
Result<void> MotionStages::run_confidence_stage(kernels::motion::MotionLauncher& launcher,
                                                const model::RingWindow& window, float sigma,
                                                const Counted& counted) const {
  if (!layout_.confidence_ctx) return {};
  for (const auto& [buffer, invariant] :
       {std::pair{&buffers_.confidence_pyramid,
                  "confidence_pyramid allocated when confidence_ctx is Some"},
        std::pair{&buffers_.confidence_mv_scratch,
                  "confidence_mv_scratch allocated when confidence_ctx is Some"},
        std::pair{&buffers_.confidence_buf,
                  "confidence_buf allocated when confidence_ctx is Some"}}) {
    if (auto ok = require(*buffer, invariant); !ok) return ok;
  }
  if (!kernels_.confidence)
    return std::unexpected(
        broken_invariant("motion kernels described for the stream's configuration"));
  const MotionCtx& ctx = *layout_.confidence_ctx;
  // Thresholds use this grid's block size, not that of motion compensation, so motion_thresholds
  // cannot be used here.
  const MatchThresholds thresholds = match_thresholds(sigma, thsad_scale_, ctx.blksize);
  const model::FrameShape& s = rings_.shape;
  const int32_t r = static_cast<int32_t>(layout_.temporal_radius);
  for (int32_t d = -r; d <= r; ++d) {
    if (d == 0 || (counted && !counted(r + d))) continue;
    const FramePair pair{.width = s.width,
                         .height = s.height,
                         .slots = s.slots,
                         .centre = window.position_slot(r),
                         .neighbour = window.position_slot(r + d)};
    // The vectors go to a scratch buffer passed again for each neighbour, while the confidence
    // goes to the field numbered by field_of, the numbering confidence_pair_args relies on.
    if (auto ok = run_confidence_for_neighbour(
            launcher, *kernels_.confidence, ctx, pair, field_of(d, layout_.temporal_radius),
            thresholds, buffers_.confidence_pyramid, buffers_.confidence_mv_scratch,
            buffers_.confidence_buf);
        !ok) {
      return staged(ok, "confidence dispatch failed");
    }
  }
  return {};
}

// dt must be negative. The two indices equal field_of(dt, r) and field_of(-dt, r): with r = 2, dt
// = -1 reads fields 1 and 2, and dt = -2 reads fields 0 and 3. A change to the field order must be
// made in both places.
PairConfidence MotionStages::confidence_pair_args(int32_t dt) const {
  const MotionCtx* grid = layout_.confidence_grid();
  // Without a confidence buffer or a grid to describe it, the pair still gets arguments that can
  // be bound, built on the placeholder.
  if (!buffers_.confidence_buf.valid() || grid == nullptr) {
    return pair_confidence_placeholder(rings_.placeholder);
  }
  const int32_t r = static_cast<int32_t>(layout_.temporal_radius);
  const gpu::BufferView fields = buffers_.confidence_buf.whole();
  return PairConfidence{
      .conf_fwd = confidence_field(*grid, fields, static_cast<uint32_t>(r + dt)),
      .conf_bwd = confidence_field(*grid, fields, static_cast<uint32_t>(r - dt - 1)),
      .step = grid->step,
      .blocks_x = grid->blocks_x,
      .blocks_y = grid->blocks_y,
      .inner_x = inner_blocks(rings_.shape.width, *grid, grid->blocks_x),
      .inner_y = inner_blocks(rings_.shape.height, *grid, grid->blocks_y),
      .use_confidence = true};
}

// The pointer refers to a member, so it must not outlive this object.
const gpu::GpuBuffer* MotionStages::neighbour_input() const {
  return buffers_.compensated_input.valid() ? &buffers_.compensated_input : nullptr;
}

// Tested separately from the input ring, so this can be null while neighbour_input is not, as when
// motion is compensated without a guide.
const gpu::GpuBuffer* MotionStages::neighbour_reference() const {
  return buffers_.compensated_reference.valid() ? &buffers_.compensated_reference : nullptr;
}

}  // namespace lumivex::core::analysis::motion
