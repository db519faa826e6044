// The own-grid confidence pass of streams that weigh temporal neighbours by
// confidence without motion compensation: every 16 x 16 block, every 8
// pixels, matched in the neighbour within the main pass's search radius (no
// seed), the sum of absolute differences of its best match turned into a
// confidence in [0, 1]. The confidence scales every candidate the main pass
// takes from that neighbour, and those candidates lie within the search
// radius: compared at the same place alone, a block of a picture that moved
// by a pixel or two lost its neighbours though the main pass finds them.
//
// Owns: run_confidence_for_neighbour, the confidence thresholds and the
// pass's record. Depends on: the motion launcher, the motion layout and the
// direct analysis. Thread safety: queues on the caller's launcher, one thread
// at a time.
#pragma once

#include <cstdint>

#include "analysis/motion/analyse.hpp"
#include "analysis/motion/layout.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::core::analysis::motion {

// The thresholds of blocks of side `blksize`: the sum noise of level sigma
// gives, sigma x 2 x b^2 / sqrt(pi), and thsad = thsad_scale x b^2 x 0.02,
// in f32.
MatchThresholds match_thresholds(float sigma, float thsad_scale, uint32_t blksize);

// Confidence field `field` of `confidence_buf` for the neighbour in slot
// pair.neighbour, read from the one-level `confidence_pyramid`; the scratch
// field receives zero vectors.
// The own grid's match: a one-level direct analysis of the grid's reach.
MotionCtx confidence_match_ctx(const MotionCtx& confidence_ctx);

// `analyse_kernels` were described for confidence_match_ctx.
Result<void> run_confidence_for_neighbour(kernels::motion::MotionLauncher& launcher,
                                          const AnalyseKernels& analyse_kernels,
                                          const MotionCtx& confidence_ctx, const FramePair& pair,
                                          uint32_t field, const MatchThresholds& thresholds,
                                          const gpu::GpuBuffer& confidence_pyramid,
                                          const gpu::GpuBuffer& confidence_mv_scratch,
                                          const gpu::GpuBuffer& confidence_buf);

}  // namespace lumivex::core::analysis::motion
