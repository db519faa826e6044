/*
 * Scores how well each block of a frame is found again in a neighbour, for streams that have no
 * motion compensation grid. It reuses the direct analysis with one level and keeps the confidence,
 * while the vectors go to a scratch field.
 */
#include "analysis/motion/confidence.hpp"

namespace lumivex::core::analysis::motion {

MatchThresholds match_thresholds(float sigma, float thsad_scale, uint32_t blksize) {
  const float area = static_cast<float>(blksize * blksize);
  // For sigma 1, a scale of 1 and blocks of 16 the area is 256, so the floor is about 288.9 and
  // thsad is 5.12: confidence is 1 up to 288.9 and reaches 0 at about 294.
  return MatchThresholds{.sad_noise_floor = sigma * 2.0f * area / 1.7724539f,
                         .thsad = thsad_scale * area * 0.02f};
}

MotionCtx confidence_match_ctx(const MotionCtx& confidence_ctx) {
  // With one level the direct analysis is one unseeded fine search of the
  // grid's reach around each block.
  MotionCtx ctx = confidence_ctx;
  // Changed on a copy, leaving the layout's grid as it is.
  ctx.pyramid_levels = 1;
  return ctx;
}

Result<void> run_confidence_for_neighbour(kernels::motion::MotionLauncher& launcher,
                                          const AnalyseKernels& analyse_kernels,
                                          const MotionCtx& confidence_ctx, const FramePair& pair,
                                          uint32_t field, const MatchThresholds& thresholds,
                                          const gpu::GpuBuffer& confidence_pyramid,
                                          const gpu::GpuBuffer& confidence_mv_scratch,
                                          const gpu::GpuBuffer& confidence_buf) {
  // The scratch field is a single unpadded field.
  const MotionCtx ctx = confidence_match_ctx(confidence_ctx);
  // Each call overwrites the same scratch vectors, whereas the confidence goes to the neighbour's
  // own field and outlasts the next call.
  const MatchOutput out{.vectors = vector_field(ctx, confidence_mv_scratch.whole(), 0),
                        .confidence = confidence_field(ctx, confidence_buf.whole(), field),
                        .write_confidence = true,
                        .thresholds = thresholds};
  return run_analyse(launcher, analyse_kernels, ctx, pair, confidence_pyramid, out);
}

}  // namespace lumivex::core::analysis::motion
