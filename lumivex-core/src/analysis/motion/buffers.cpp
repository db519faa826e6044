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
    l.chains = search.estimation.chains(reach.value_or(r));
    l.refine_radius = l.chains ? search.estimation.chain_refine_radius() : 0;
    l.mv_field = 2 * uint64_t{r} * ctx.mv_field_stride();
    if (l.chains) l.pair_ring = 4 * uint64_t{r} * ctx.mv_field_stride();
    l.pyramid_input =
        pyramid_bytes(shape.width, shape.height, shape.slots, ctx.pyramid_levels, alignment);
    l.compensated_input = ring;
    if (guide) {
      l.pyramid_reference = l.pyramid_input;
      l.compensated_reference = ring;
    }
  } else if (confidence) {
    const MotionCtx ctx = MotionCtx::for_confidence(shape.width, shape.height, alignment);
    l.confidence_ctx = ctx;
    l.confidence_pyramid = pyramid_bytes(shape.width, shape.height, shape.slots, 1, alignment);
    l.confidence_mv_scratch = ctx.field_words() * 4;
  }
  if (confidence) l.confidence_buf = 2 * uint64_t{r} * l.confidence_grid()->confidence_stride();
  return l;
}

const MotionCtx* MotionLayout::confidence_grid() const {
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
      {layout.mv_field, &b.mv_field, "mv_field"},
      {layout.pair_ring, &b.pair_ring, "pair_ring"},
      {layout.pyramid_input, &b.pyramid_input, "pyramid_input"},
      {layout.pyramid_reference, &b.pyramid_reference, "pyramid_reference"},
      {layout.compensated_input, &b.compensated_input, "compensated_input"},
      {layout.compensated_reference, &b.compensated_reference, "compensated_reference"},
      {layout.confidence_buf, &b.confidence_buf, "confidence_buf"},
      {layout.confidence_pyramid, &b.confidence_pyramid, "confidence_pyramid"},
      {layout.confidence_mv_scratch, &b.confidence_mv_scratch, "confidence_mv_scratch"},
  };
  for (const auto& w : wanted) {
    if (w.bytes == 0) continue;
    auto buffer = client.alloc_bytes(w.bytes);
    if (!buffer) return std::unexpected(buffer.error().error().context(w.name));
    *w.into = std::move(*buffer);
  }
  return b;
}

}  // namespace lumivex::core::analysis::motion
