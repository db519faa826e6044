// The regularisation of a stream's motion fields, for a stream whose field
// smoothing is on (an NL4D stream): before each collaborative pass, every
// neighbour's block motion field of the window is smoothed by
// nl4d_mv_regularise into the regulariser's own fields, which the pass then
// reads in place of the motion estimation's (same layout, same strides).
//
// Owns: FieldRegulariser with its two field buffers, run_regularise,
// regularise_record, regularise_thresholds and regularise_penalty. Depends on:
// the GPU runtime, the motion layout and ring view, and the regulariser
// kernel. Thread safety: runs on the thread that drives its stream; every
// launch goes to the given client in submission order.
#pragma once

#include <cstdint>

#include "analysis/motion/analyse.hpp"
#include "analysis/motion/confidence.hpp"
#include "analysis/motion/layout.hpp"
#include "kernels/motion/regularise.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"
#include "model/ring_view.hpp"
#include "model/service_params.hpp"

namespace lumivex::core::analysis::motion {

// The noise floor and SAD excess of the stream's block matching, for the
// channel-0 noise level `sigma`: ((b2 + b2) s) / sqrt(pi) and (t b2) x 0.02
// with b2 = blksize^2, s = sigma and t the hq thsad_scale (1 without hq).
analysis::motion::MatchThresholds regularise_thresholds(const model::ServiceParams& services,
                                                        uint32_t blksize, float sigma);

// The regulariser's record on level 0 of the luma pyramid, the block grid of
// the stream's motion.
kernels::motion::Nl4dMvRegulariseInfo regularise_record(const analysis::motion::LevelDims& level0,
                                                        const analysis::motion::MotionCtx& motion);

// The penalty per pixel of vector distance: (field_lambda x b2) x 0.02 with
// b2 = blksize^2.
float regularise_penalty(float field_lambda, uint32_t blksize);

// One launch of nl4d_mv_regularise per neighbour of the view, field k of the
// view's vectors into field k of mv_out and confidence_out, against level 0 of
// the view's pyramid (the centre's plane and neighbour k's), with the penalty
// of regularise_penalty, the kernel in `form`. A failed launch is returned.
Result<void> run_regularise(gpu::GpuClient& client, const analysis::motion::MotionCtx& motion_ctx,
                            const model::RingView& view, uint32_t width, uint32_t height,
                            const gpu::GpuBuffer& mv_out, float field_lambda, float sad_noise_floor,
                            float thsad, const gpu::GpuBuffer& confidence_out,
                            model::LaunchTrace* trace = nullptr,
                            kernels::DeviceForm form = kernels::DeviceForm::Direct);

// The regularised fields of a stream: 2r vector and confidence fields in the
// motion layout's strides, and the pass that fills them. A regulariser with
// no field smoothing holds nothing and is never run.
class FieldRegulariser {
 public:
  FieldRegulariser() = default;

  // The fields of a window of radius r with motion `ctx`, smoothing with
  // `field_lambda` (> 0) in `form`. A failed allocation names the field.
  static Result<FieldRegulariser> create(gpu::GpuClient& client,
                                         const analysis::motion::MotionCtx& ctx, uint32_t radius,
                                         float field_lambda, kernels::DeviceForm form);

  bool active() const { return mv_field_.valid(); }
  // Each neighbour's field of `view` into the regularised fields, with the
  // thresholds of the stream's block matching at noise level `sigma`.
  Result<void> run(gpu::GpuClient& client, const analysis::motion::MotionCtx& ctx,
                   const model::RingView& view, uint32_t width, uint32_t height,
                   const model::ServiceParams& services, float sigma,
                   model::LaunchTrace* trace) const;

  const gpu::GpuBuffer& mv_field() const { return mv_field_; }
  const gpu::GpuBuffer& confidence() const { return confidence_; }

 private:
  gpu::GpuBuffer mv_field_;
  gpu::GpuBuffer confidence_;
  float field_lambda_ = 0.0f;
  kernels::DeviceForm form_ = kernels::DeviceForm::Direct;
};

}  // namespace lumivex::core::analysis::motion
