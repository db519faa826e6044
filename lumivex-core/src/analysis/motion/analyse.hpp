// The direct analysis and the seeded refinement: the vector field from a
// centre frame to a neighbour, found coarse to fine on the luma pyramid (a
// full search on the top level seeding a full-resolution one), or refined by
// a small full-resolution search around the vectors the field already holds.
// Either may also write the blocks' confidence.
//
// Owns: FramePair, MatchOutput, run_analyse and run_seeded_refine. Depends
// on: the motion launcher, the motion layout and the block-matching kernels'
// records (the kernels themselves come described, from kernel_set.hpp).
// Thread safety: queues on the caller's launcher, one thread at a time.
#pragma once

#include <cstdint>

#include "analysis/motion/layout.hpp"
#include "kernels/motion/block_match_coarse.hpp"
#include "kernels/motion/block_match_fine.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::core::analysis::motion {

// Two slots of a pyramid of `slots` slots for a width x height frame: the
// blocks of `centre` are matched in `neighbour`.
struct FramePair {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t slots = 1;
  uint32_t centre = 0;
  uint32_t neighbour = 0;
};

// How a winning sum becomes a confidence: 1 up to sad_noise_floor, 0 from
// sad_noise_floor + thsad on.
struct MatchThresholds {
  float sad_noise_floor = 0.0f;
  float thsad = 1.0f;
};

// Where a match is written: the vector field (2 x blocks ints) and, with
// write_confidence, the confidence field (blocks floats); without it the
// confidence view is any view of at least one float, left untouched.
struct MatchOutput {
  gpu::BufferView vectors;
  gpu::BufferView confidence;
  bool write_confidence = false;
  MatchThresholds thresholds;
};

// Field k of a buffer of vector fields, or of confidence fields, laid out on
// ctx's grid; `fields` may itself start inside a larger buffer.
gpu::BufferView vector_field(const MotionCtx& ctx, const gpu::BufferView& fields, uint32_t k);
gpu::BufferView confidence_field(const MotionCtx& ctx, const gpu::BufferView& fields, uint32_t k);

// Field k of `vectors` and, with write_confidence, of `confidence`; else
// the first float of `confidence`.
MatchOutput match_output(const MotionCtx& ctx, const gpu::GpuBuffer& vectors, uint32_t k,
                         const gpu::GpuBuffer& confidence, bool write_confidence,
                         const MatchThresholds& thresholds);

struct AnalyseKernels;

// Direct analysis: with more than one level, the coarse search on the top
// level seeds the fine search of ctx.search_radius; with one, the fine search
// runs around zero. `analyse_kernels` were described for ctx and the pair's
// frame size.
Result<void> run_analyse(kernels::motion::MotionLauncher& launcher,
                         const AnalyseKernels& analyse_kernels, const MotionCtx& ctx,
                         const FramePair& pair, const gpu::GpuBuffer& pyramid,
                         const MatchOutput& out);

// One fine search of the refinement kernel's radius around the vectors
// out.vectors holds.
Result<void> run_seeded_refine(
    kernels::motion::MotionLauncher& launcher,
    const kernels::motion::MotionKernel<kernels::motion::NlmMcBlockMatchFineInfo>& refine,
    const MotionCtx& ctx, const FramePair& pair, const gpu::GpuBuffer& pyramid,
    const MatchOutput& out);

// The records the passes launch for a width x height frame, so a stream can
// compile them when it is built: the coarse search on the top level (only
// for more than one level) and the fine search of `radius`, which with
// `still_window` also searches around no motion.
kernels::motion::NlmMcBlockMatchCoarseInfo coarse_info(const MotionCtx& ctx, uint32_t width,
                                                       uint32_t height);
kernels::motion::NlmMcBlockMatchFineInfo fine_info(const MotionCtx& ctx, uint32_t width,
                                                   uint32_t height, uint32_t radius,
                                                   bool write_confidence,
                                                   bool still_window = false);

}  // namespace lumivex::core::analysis::motion
