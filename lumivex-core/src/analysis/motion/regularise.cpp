/*
 * Runs the regularisation kernel over the vector fields of a centre frame's neighbours, one launch
 * per field. FieldRegulariser owns the output buffers, sized once by create(), and run() derives
 * the thresholds before passing everything to run_regularise. Input vectors and level-0 luma come
 * from the ring view; the new vectors and confidences go to the regulariser's own buffers, at the
 * same field index as the input. The context given to run() must have the strides that create()
 * allocated for.
 */
#include "analysis/motion/regularise.hpp"

#include <fmt/format.h>

#include "kernels/motion/regularise.hpp"

namespace lumivex::core::analysis::motion {
namespace {

// The f32 nearest 0.02.
constexpr float kSadScale = 0.02f;

}  // namespace

kernels::motion::Nl4dMvRegulariseInfo regularise_record(const analysis::motion::LevelDims& level0,
                                                        const analysis::motion::MotionCtx& motion) {
  return {.width = level0.width,
          .height = level0.height,
          .blksize = motion.blksize,
          .step = motion.step,
          .blocks_x = motion.blocks_x,
          .blocks_y = motion.blocks_y};
}

analysis::motion::MatchThresholds regularise_thresholds(const model::ServiceParams& services,
                                                        uint32_t blksize, float sigma) {
  return analysis::motion::match_thresholds(sigma, services.thsad_scale(), blksize);
}

// Scales the penalty with the block's area, as a sum of differences over a block grows with its
// pixel count. A lambda of 1 with blocks of 16 gives 256 x 0.02, about 5.12.
float regularise_penalty(float field_lambda, uint32_t blksize) {
  const float b2 = static_cast<float>(blksize * blksize);
  return (field_lambda * b2) * kSadScale;
}

Result<void> run_regularise(gpu::GpuClient& client, const analysis::motion::MotionCtx& motion_ctx,
                            const model::RingView& view, uint32_t width, uint32_t height,
                            const gpu::GpuBuffer& mv_out, float field_lambda, float sad_noise_floor,
                            float thsad, const gpu::GpuBuffer& confidence_out,
                            model::LaunchTrace* trace, kernels::DeviceForm form) {
  namespace motion = analysis::motion;
  const motion::LevelDims level0 = motion::level_dims(width, height, 0);
  const uint64_t plane = uint64_t{level0.width} * level0.height * 4;
  // The slot count has to be the ring length the pyramid was laid out with. At level 0 it does not
  // shift the offset, which depends only on the slot and the padded plane size.
  const auto pyramid_plane = [&](uint32_t slot) {
    return gpu::BufferView{.buffer = view.pyramid,
                           .offset = motion::pyramid_slot_byte_offset(
                               width, height, view.ring_len, 0, slot, motion_ctx.alignment),
                           .size = plane};
  };
  const gpu::BufferView centre = pyramid_plane(view.centre_slot);
  // Without neighbours nothing is launched and the output buffers keep their earlier contents.
  if (view.neighbour_slots.empty()) return {};
  const float lambda_pixel = regularise_penalty(field_lambda, motion_ctx.blksize);
  const kernels::motion::Nl4dMvRegulariseInfo info = regularise_record(level0, motion_ctx);
  // The bindings cover the field's data only; the offsets below step by the padded strides, so a
  // view ends before the padding.
  const uint64_t vector_bytes = motion_ctx.field_words() * 4;
  const uint64_t confidence_bytes = motion_ctx.blocks() * 4;
  // k is the position in neighbour_slots, not a ring slot: it selects the vector and confidence
  // fields, while neighbour_slots[k] selects the luma plane.
  for (uint32_t k = 0; k < view.neighbour_slots.size(); ++k) {
    const uint64_t mv_at = motion::mv_field_byte_offset(motion_ctx, k);
    const uint64_t conf_at = motion::confidence_byte_offset(motion_ctx, k);
    const kernels::motion::Nl4dMvRegulariseArgs args{
        .centre = centre,
        .neighbour = pyramid_plane(view.neighbour_slots[k]),
        .mv_in = {.buffer = view.mv_field, .offset = mv_at, .size = vector_bytes},
        .mv_out = {.buffer = mv_out, .offset = mv_at, .size = vector_bytes},
        .confidence_out = {.buffer = confidence_out, .offset = conf_at, .size = confidence_bytes},
        .lambda_pixel = lambda_pixel,
        .sad_noise_floor = sad_noise_floor,
        .thsad = thsad};
    // The first failure ends the loop, so fields before k have been launched and later ones have
    // not. The message names k.
    if (auto ok = kernels::motion::launch(client, info, args, form); !ok) {
      return std::unexpected(
          ok.error().error().context(fmt::format("regularisation of field {} failed", k)));
    }
    // Noted only after a successful launch, so the trace holds no kernel that was refused.
    if (trace != nullptr) trace->note(kernel_name(info));
  }
  return {};
}

Result<FieldRegulariser> FieldRegulariser::create(gpu::GpuClient& client,
                                                  const analysis::motion::MotionCtx& ctx,
                                                  uint32_t radius, float field_lambda,
                                                  kernels::DeviceForm form) {
  FieldRegulariser out;
  out.field_lambda_ = field_lambda;
  out.form_ = form;
  // Room for `radius` neighbours on either side, so radius 2 gives 4 fields. A view passed to
  // run() may not list more neighbours than that, because the offsets are not checked against the
  // allocation.
  const uint64_t fields = 2 * uint64_t{radius};
  auto mv = client.alloc_bytes(fields * ctx.mv_field_stride());
  if (!mv) return std::unexpected(mv.error().error().context("field_mv"));
  out.mv_field_ = std::move(*mv);
  auto confidence = client.alloc_bytes(fields * ctx.confidence_stride());
  if (!confidence) return std::unexpected(confidence.error().error().context("field_confidence"));
  out.confidence_ = std::move(*confidence);
  return out;
}

// The thresholds are worked out anew on each call, so changed service parameters or sigma take
// effect at once, whereas lambda and the kernel form stay as create() set them. Although const,
// the call has the kernels write into the buffers this object owns, so each run overwrites the
// fields of the one before.
Result<void> FieldRegulariser::run(gpu::GpuClient& client, const analysis::motion::MotionCtx& ctx,
                                   const model::RingView& view, uint32_t width, uint32_t height,
                                   const model::ServiceParams& services, float sigma,
                                   model::LaunchTrace* trace) const {
  const auto thresholds = regularise_thresholds(services, ctx.blksize, sigma);
  return run_regularise(client, ctx, view, width, height, mv_field_, field_lambda_,
                        thresholds.sad_noise_floor, thresholds.thsad, confidence_, trace, form_);
}

}  // namespace lumivex::core::analysis::motion
