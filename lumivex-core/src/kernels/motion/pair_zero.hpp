// nlm_mc_pair_zero: stores 0 into every element of one vector field, the
// motion of an adjacent pair whose newer frame repeats the older one.
//
// Owns: NlmMcPairZeroInfo, its arguments, description and launch. Depends on:
// the GPU runtime's kernel descriptions and the motion launcher. Thread
// safety: records and descriptions are values; a launch uses the caller's
// launcher, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {
struct NlmMcPairZeroArgs;

struct NlmMcPairZeroInfo {
  using Args = NlmMcPairZeroArgs;  // its launch arguments

  uint32_t length = 0;         // compile-time: elements to clear, 2 x blocks_x x blocks_y
  uint32_t total_threads = 0;  // compile-time: grid-stride step, workgroups x 256

  // The record of a field of `length` elements with its launch-shape step.
  static NlmMcPairZeroInfo for_length(uint32_t length);
  friend bool operator==(const NlmMcPairZeroInfo&, const NlmMcPairZeroInfo&) = default;
};

// What a launch binds; the record's table (pair_zero.cpp) describes
// it field by field.
struct NlmMcPairZeroArgs {
  gpu::BufferView dst;
};

RecordTable<NlmMcPairZeroArgs> record_table(const NlmMcPairZeroInfo& info);

std::string debug_text(const NlmMcPairZeroInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcPairZeroInfo& info);

// Queues one clearing: total_threads / 256 workgroups of 256 threads.
gpu::GpuResult<void> launch(MotionLauncher& launcher, const MotionKernel<NlmMcPairZeroInfo>& kernel,
                            const NlmMcPairZeroArgs& args);

}  // namespace lumivex::core::kernels::motion
