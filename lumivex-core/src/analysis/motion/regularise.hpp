// The regularisation pass of an NL4D stream whose field smoothing is on:
// before each collaborative pass, every neighbour's block motion field of the
// window is smoothed by nl4d_mv_regularise into the stream's own field
// storage, which the collaborative kernel then reads in place of the
// machinery's fields (same layout, same strides).
//
// Owns: run_regularise, regularise_record, regularise_thresholds and regularise_penalty. Depends
// on: the GPU runtime, the machinery's motion layout and ring view, and the regulariser kernel.
// Thread safety: runs on the thread that drives its stream; every launch goes to the given client
// in submission order.
#pragma once

#include <cstdint>

#include "analysis/motion/analyse.hpp"
#include "analysis/motion/confidence.hpp"
#include "analysis/motion/layout.hpp"
#include "kernels/motion/regularise.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"
#include "model/nlm_params.hpp"
#include "model/ring_view.hpp"

namespace lumivex::core::nl4d {

// The noise floor and SAD excess of the machinery's block matching, for the
// channel-0 noise level `sigma`: ((b2 + b2) s) / sqrt(pi) and (t b2) x 0.02
// with b2 = blksize^2, s = sigma (0 when a device prefilter makes the guide
// frames the matching runs on) and t the hq thsad_scale (1 without hq).
nlmeans::motion::MatchThresholds regularise_thresholds(const nlmeans::NlmParams& nlm,
                                                       uint32_t blksize, float sigma);

// The regulariser's record on level 0 of the luma pyramid, the block grid of
// the machinery's motion.
kernels::Nl4dMvRegulariseInfo regularise_record(const nlmeans::motion::LevelDims& level0,
                                                const nlmeans::motion::MotionCtx& motion);

// The penalty per pixel of vector distance: (field_lambda x b2) x 0.02 with
// b2 = blksize^2.
float regularise_penalty(float field_lambda, uint32_t blksize);

// One launch of nl4d_mv_regularise per neighbour of the view, field k of the
// view's vectors into field k of mv_out and confidence_out, against level 0 of
// the view's pyramid (the centre's plane and neighbour k's), with the penalty
// of regularise_penalty, the kernel in `form`. A failed launch is returned.
Result<void> run_regularise(
    gpu::GpuClient& client, const nlmeans::motion::MotionCtx& motion_ctx,
    const nlmeans::RingView& view, uint32_t width, uint32_t height, const gpu::GpuBuffer& mv_out,
    float field_lambda, float sad_noise_floor, float thsad, const gpu::GpuBuffer& confidence_out,
    nlmeans::LaunchTrace* trace = nullptr,
    nlmeans::kernels::DeviceForm form = nlmeans::kernels::DeviceForm::Direct);

}  // namespace lumivex::core::nl4d
