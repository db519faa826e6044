// nlm_mc_downscale: one level of a luma pyramid from the level below, each
// element the mean of a 2x2 block of the source plane (an odd last column or
// row repeats its even tap).
//
// Owns: NlmMcDownscaleInfo, its arguments, description and launch. Depends
// on: the GPU runtime's kernel descriptions and the motion launcher. Thread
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
struct NlmMcDownscaleArgs;

// Along each axis the destination is at most half the source, rounded up:
// 2 (dst - 1) <= src - 1, all four sizes at least 1.
struct NlmMcDownscaleInfo {
  using Args = NlmMcDownscaleArgs;  // its launch arguments

  uint32_t src_width = 0;   // compile-time
  uint32_t src_height = 0;  // compile-time
  uint32_t dst_width = 0;   // compile-time
  uint32_t dst_height = 0;  // compile-time

  friend bool operator==(const NlmMcDownscaleInfo&, const NlmMcDownscaleInfo&) = default;
};

// What a launch binds and passes, described field by field in the record's
// table (downscale.cpp). The source and destination regions do not
// overlap.
struct NlmMcDownscaleArgs {
  gpu::BufferView src;
  gpu::BufferView dst;
  uint32_t src_frame = 0;
  uint32_t dst_frame = 0;
};

RecordTable<NlmMcDownscaleArgs> record_table(const NlmMcDownscaleInfo& info);

std::string debug_text(const NlmMcDownscaleInfo& info);

// Refuses sizes outside the contract above.
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcDownscaleInfo& info);

// Queues one downscale: 16 x 16 workgroups covering the destination.
gpu::GpuResult<void> launch(MotionLauncher& launcher,
                            const MotionKernel<NlmMcDownscaleInfo>& kernel,
                            const NlmMcDownscaleArgs& args);

}  // namespace lumivex::core::kernels::motion
