// nlm_mc_warp: the motion-compensated copy of one neighbour frame. Each pixel
// of the destination slot takes the whole pixel vector of the source slot at
// its own position moved by its block's integer vector, clamped into the
// frame: a pure gather, no interpolation.
//
// Owns: NlmMcWarpInfo, its arguments, description and launch. Depends on: the
// GPU runtime's kernel descriptions and the motion launcher. Thread safety:
// records and descriptions are values; a launch uses the caller's launcher,
// which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {
struct NlmMcWarpArgs;

struct NlmMcWarpInfo {
  using Args = NlmMcWarpArgs;  // its launch arguments

  uint64_t n = 1;         // lanes per pixel vector: 1, 2 or 4
  uint32_t step = 1;      // compile-time: block step in pixels, >= 1
  uint32_t blocks_x = 1;  // compile-time: block columns of the field, >= 1
  uint32_t blocks_y = 1;  // compile-time: block rows of the field, >= 1
  uint32_t width = 0;     // compile-time: frame width
  uint32_t height = 0;    // compile-time: frame height

  friend bool operator==(const NlmMcWarpInfo&, const NlmMcWarpInfo&) = default;
};

// What a launch binds and passes, described field by field in the record's
// table (warp.cpp).
struct NlmMcWarpArgs {
  gpu::BufferView src;
  gpu::BufferView dst;
  gpu::BufferView mv_field;
  uint32_t src_frame = 0;
  uint32_t dst_frame = 0;
};

RecordTable<NlmMcWarpArgs> record_table(const NlmMcWarpInfo& info);

std::string debug_text(const NlmMcWarpInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcWarpInfo& info);

// Queues one warp: 16 x 16 workgroups covering the frame.
gpu::GpuResult<void> launch(MotionLauncher& launcher, const MotionKernel<NlmMcWarpInfo>& kernel,
                            const NlmMcWarpArgs& args);

}  // namespace lumivex::core::kernels::motion
