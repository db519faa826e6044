// The compensation pass: a neighbour's ring slot warped through its vector
// field into the same slot of a compensated ring, so the NL-means pass that
// follows compares the centre frame with neighbours moved onto it.
//
// Owns: WarpSlot, run_compensate and the warp's record. Depends on: the
// motion launcher, the motion layout and the warp kernel. Thread safety:
// queues on the caller's launcher, one thread at a time.
#pragma once

#include <cstdint>

#include "analysis/motion/layout.hpp"
#include "kernels/motion/launcher.hpp"
#include "kernels/motion/warp.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::core::analysis::motion {

struct WarpSlot {
  uint32_t lanes = 1;  // N of both rings
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t slots = 1;  // slots of both rings
  uint32_t slot = 0;   // the neighbour's slot, read and written
  uint32_t field = 0;  // the neighbour's field of mv_field
};

// Slot `slot` of `source` through field `field` into slot `slot` of
// `compensated` (a distinct ring of the same shape).
// `warp_kernel` was described by warp_info for ctx and the slot's frame.
Result<void> run_compensate(
    kernels::motion::MotionLauncher& launcher,
    const kernels::motion::MotionKernel<kernels::motion::NlmMcWarpInfo>& warp_kernel,
    const MotionCtx& ctx, const WarpSlot& warp, const gpu::GpuBuffer& source,
    const gpu::GpuBuffer& compensated, const gpu::GpuBuffer& mv_field);

kernels::motion::NlmMcWarpInfo warp_info(const MotionCtx& ctx, uint32_t lanes, uint32_t width,
                                         uint32_t height);

}  // namespace lumivex::core::analysis::motion
