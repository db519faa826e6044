// nlm_mc_extract_luma: lane 0 of every pixel of one ring slot (the luma of a
// fused stream, U of a chroma stream), copied unchanged into a float plane:
// level 0 of the slot's luma pyramid.
//
// Owns: NlmMcExtractLumaInfo, its arguments, description and launch. Depends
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
struct NlmMcExtractLumaArgs;

struct NlmMcExtractLumaInfo {
  using Args = NlmMcExtractLumaArgs;  // its launch arguments

  uint64_t n = 1;       // lanes per source pixel: 1, 2 or 4
  uint32_t width = 0;   // compile-time: frame width, the width of level 0
  uint32_t height = 0;  // compile-time: frame height

  friend bool operator==(const NlmMcExtractLumaInfo&, const NlmMcExtractLumaInfo&) = default;
};

// What a launch binds and passes, described field by field in the record's
// table (extract_luma.cpp).
struct NlmMcExtractLumaArgs {
  gpu::BufferView src;
  gpu::BufferView dst;
  uint32_t src_frame = 0;
  uint32_t dst_frame = 0;
};

RecordTable<NlmMcExtractLumaArgs> record_table(const NlmMcExtractLumaInfo& info);

std::string debug_text(const NlmMcExtractLumaInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcExtractLumaInfo& info);

// Queues one extraction: 16 x 16 workgroups covering the frame.
gpu::GpuResult<void> launch(MotionLauncher& launcher,
                            const MotionKernel<NlmMcExtractLumaInfo>& kernel,
                            const NlmMcExtractLumaArgs& args);

}  // namespace lumivex::core::kernels::motion
