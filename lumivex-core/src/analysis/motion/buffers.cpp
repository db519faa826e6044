/*
 * Works out from the service parameters which motion buffers a stream needs, then allocates them.
 * MotionLayout::of settles on one grid, that of motion compensation or else the confidence pass's
 * own, and derives byte counts from it. A count left at 0 carries through to allocate, which skips
 * that buffer and leaves its handle invalid.
 */
#include "analysis/motion/buffers.hpp"

namespace lumivex::core::analysis::motion {

MotionLayout MotionLayout::of(const model::ServiceParams& params, const model::FrameShape& shape,
                              uint64_t alignment, std::optional<uint32_t> reach) {
  MotionLayout l;
  const uint32_t r = params.temporal_radius;
  l.temporal_radius = r;
  const uint64_t ring = shape.ring_floats() * sizeof(float);
  const bool guide = params.has_guide();
  const bool confidence = r > 0 && params.noise && params.noise->temporal_confidence;
  if (params.motion_compensation.active(r)) {
    const settings::MotionSearch& search = params.motion_compensation.mvtools;
    const MotionCtx ctx = MotionCtx::for_search(search, shape.width, shape.height, alignment);
    l.mc_ctx = ctx;
    l.estimation = search.estimation;
    // The reach decides chaining, while the sizes below stay on r. With r = 2 and a reach of 4,
    // Auto estimation chains although r alone is under its limit of 3.
    l.chains = search.estimation.chains(reach.value_or(r));
    l.refine_radius = l.chains ? search.estimation.chain_refine_radius() : 0;
    l.still_window = params.motion_still_window;
    l.mv_field = 2 * uint64_t{r} * ctx.mv_field_stride();
    // There are 2r pair slots with two directions each, hence 4r fields: r = 2 gives 4 slots and 8
    // fields, against 4 fields in mv_field.
    if (l.chains) l.pair_ring = 4 * uint64_t{r} * ctx.mv_field_stride();
    l.pyramid_input =
        pyramid_bytes(shape.width, shape.height, shape.slots, ctx.pyramid_levels, alignment);
    l.compensated_input = ring;
    if (guide) {
      l.pyramid_reference = l.pyramid_input;
      l.compensated_reference = ring;
    }
  } else if (confidence) {
    // Reached only without motion compensation, so the two grids are not present together.
    const MotionCtx ctx =
        MotionCtx::for_confidence(shape.width, shape.height, alignment, params.candidate_reach);
    l.confidence_ctx = ctx;
    // One level is enough, because confidence_match_ctx reduces the analysis to a single level.
    l.confidence_pyramid = pyramid_bytes(shape.width, shape.height, shape.slots, 1, alignment);
    // Four bytes per vector word. A single field serves all neighbours, since each confidence
    // match writes its vectors to field 0.
    l.confidence_mv_scratch = ctx.field_words() * 4;
  }
  // Must follow the branches above: when confidence is wanted, one of them has set a grid, so the
  // pointer is not null here.
  if (confidence) l.confidence_buf = 2 * uint64_t{r} * l.confidence_grid()->confidence_stride();
  return l;
}

const MotionCtx* MotionLayout::confidence_grid() const {
  // The pointer refers into this layout and is valid no longer than the layout itself.
  if (mc_ctx) return &*mc_ctx;
  if (confidence_ctx) return &*confidence_ctx;
  return nullptr;
}

Result<MotionBuffers> MotionBuffers::allocate(gpu::GpuClient& client, const MotionLayout& layout) {
  MotionBuffers b;
  const struct {
    uint64_t bytes;
    gpu::GpuBuffer* into;
    const char* name;
  } wanted[] = {
      {.bytes = layout.mv_field, .into = &b.mv_field, .name = "mv_field"},
      {.bytes = layout.pair_ring, .into = &b.pair_ring, .name = "pair_ring"},
      {.bytes = layout.pyramid_input, .into = &b.pyramid_input, .name = "pyramid_input"},
      {.bytes = layout.pyramid_reference,
       .into = &b.pyramid_reference,
       .name = "pyramid_reference"},
      {.bytes = layout.compensated_input,
       .into = &b.compensated_input,
       .name = "compensated_input"},
      {.bytes = layout.compensated_reference,
       .into = &b.compensated_reference,
       .name = "compensated_reference"},
      {.bytes = layout.confidence_buf, .into = &b.confidence_buf, .name = "confidence_buf"},
      {.bytes = layout.confidence_pyramid,
       .into = &b.confidence_pyramid,
       .name = "confidence_pyramid"},
      {.bytes = layout.confidence_mv_scratch,
       .into = &b.confidence_mv_scratch,
       .name = "confidence_mv_scratch"},
  };
  for (const auto& w : wanted) {
    // The handle stays invalid on purpose: search_pyramid tests the guide pyramid's validity to
    // choose between guide and input.
    if (w.bytes == 0) continue;
    auto buffer = client.alloc_bytes(w.bytes);
    // The first failure gives up the whole set, and the buffer's name in the error tells which
    // allocation it was.
    if (!buffer) return std::unexpected(buffer.error().error().context(w.name));
    *w.into = std::move(*buffer);
  }
  return b;
}

}  // namespace lumivex::core::analysis::motion
