// Chained estimation: each entering frame is matched against the frame
// before it in both directions into one pair slot of the pair ring (or the
// slot is cleared when the frame repeats its predecessor), and the field from
// the centre frame to a neighbour is composed along the chain of pairs
// between them, ready for the seeded refinement.
//
// Owns: AdjacentPair, ChainWalk and the three chain passes. Depends on: the
// motion launcher, the motion layout, the direct analysis and the stream's
// motion kernels. Thread safety: queues on the caller's launcher,
// one thread at a time.
#pragma once

#include <cstdint>

#include "analysis/motion/kernel_set.hpp"
#include "analysis/motion/layout.hpp"
#include "kernels/motion/chain_compose.hpp"
#include "kernels/motion/launcher.hpp"
#include "kernels/motion/pair_zero.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::core::analysis::motion {

// The newest adjacent pair of a ring of `slots` slots.
struct AdjacentPair {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t slots = 1;
  uint32_t older_slot = 0;  // ring slot of frame n - 1
  uint32_t newer_slot = 0;  // ring slot of frame n
  uint32_t pair_slot = 0;   // n mod 2r
};

// Where a walk starts and what it writes; its direction and length are the
// composition kernel's: forward reads direction 0 of pair slots start,
// start + 1, ...; backward direction 1 of start, start - 1, ... (modulo the
// pair slots).
struct ChainWalk {
  uint32_t start_pair_slot = 0;
  uint32_t field = 0;  // the neighbour's field of mv_field
};

// Direction 0 (older to newer) then direction 1 of the pair into pair slot
// p, no confidence; the first error stops it.
Result<void> run_pair_analyse(kernels::motion::MotionLauncher& launcher,
                              const AnalyseKernels& analyse_kernels, const MotionCtx& ctx,
                              const AdjacentPair& pair, const gpu::GpuBuffer& pyramid,
                              const gpu::GpuBuffer& pair_ring,
                              const gpu::GpuBuffer& confidence_placeholder);

// Both directions of pair slot p become zero vectors.
Result<void> zero_pair_slot(kernels::motion::MotionLauncher& launcher,
                            const MotionKernel<kernels::motion::NlmMcPairZeroInfo>& zero,
                            const MotionCtx& ctx, const gpu::GpuBuffer& pair_ring,
                            uint32_t pair_slot);

// Field `walk.field` of mv_field becomes the walk `compose` was described
// for.
Result<void> dispatch_chain_compose(kernels::motion::MotionLauncher& launcher,
                                    const ComposeKernel& compose, const MotionCtx& ctx,
                                    const ChainWalk& walk, const gpu::GpuBuffer& pair_ring,
                                    const gpu::GpuBuffer& mv_field);

// The records the passes launch, for compiling them when a stream is built.
gpu::GpuResult<kernels::motion::NlmMcPairZeroInfo> pair_zero_info(const MotionCtx& ctx);
// A pair ring whose strides exceed 32-bit words is refused.
gpu::GpuResult<kernels::motion::NlmMcChainComposeInfo> compose_info(const MotionCtx& ctx,
                                                                    uint32_t width, uint32_t height,
                                                                    uint32_t pair_slots,
                                                                    bool forward, uint32_t steps);

}  // namespace lumivex::core::analysis::motion
