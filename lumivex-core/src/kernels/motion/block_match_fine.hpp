// nlm_mc_block_match_fine: full-resolution block matching around a seed. Each
// block of the centre plane is compared with the neighbour plane at the
// (2R + 1)^2 offsets around its seed (the vector the field holds, or zero);
// the winner overwrites the block's vector and, when asked, the match becomes
// a confidence in [0, 1]: 1 at or below the noise floor, falling to 0 where
// the excess sum reaches thsad.
//
// Owns: NlmMcBlockMatchFineInfo, its arguments, description and launch.
// Depends on: the GPU runtime's kernel descriptions, the motion launcher and
// the shared block-matching source. Thread safety: records and descriptions
// are values; a launch uses the caller's launcher, which one thread uses at a
// time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {
struct NlmMcBlockMatchFineArgs;

struct NlmMcBlockMatchFineInfo {
  using Args = NlmMcBlockMatchFineArgs;  // its launch arguments

  bool write_confidence = false;  // compile-time: compute and store each block's confidence
  uint32_t width = 0;             // compile-time: plane width
  uint32_t height = 0;            // compile-time: plane height
  uint32_t blksize = 1;           // compile-time: block side in pixels
  uint32_t step = 1;              // compile-time: distance between block origins
  uint32_t search_radius = 0;     // compile-time: R around the seed
  uint32_t blocks_x = 1;          // compile-time: blocks per row of both fields

  friend bool operator==(const NlmMcBlockMatchFineInfo&, const NlmMcBlockMatchFineInfo&) = default;
};

// What a launch binds and passes, described field by field in the record's
// table (block_match_fine.cpp). blocks_y, the rows of the grid, is
// the launch's height.
struct NlmMcBlockMatchFineArgs {
  gpu::BufferView centre;
  gpu::BufferView neighbour;
  gpu::BufferView mv_field;
  gpu::BufferView confidence;
  float sad_noise_floor = 0.0f;
  float thsad = 1.0f;
  uint32_t use_seed = 0;
  uint32_t blocks_y = 1;
};

RecordTable<NlmMcBlockMatchFineArgs> record_table(const NlmMcBlockMatchFineInfo& info);

std::string debug_text(const NlmMcBlockMatchFineInfo& info);

// Refuses an empty plane or grid, a step of 0, and a block or radius past
// the shared arrays the motion settings allow (blksize 32, R 8).
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcBlockMatchFineInfo& info,
                                            DeviceForm form = DeviceForm::Direct);

// Queues one search over (blocks_x, blocks_y) blocks in the kernel's form:
// 8 x 8 threads a block (direct), or 8 blocks of a row by 2R + 1 candidate
// rows a workgroup (fewer reads).
gpu::GpuResult<void> launch(MotionLauncher& launcher,
                            const MotionKernel<NlmMcBlockMatchFineInfo>& kernel,
                            const NlmMcBlockMatchFineArgs& args);

}  // namespace lumivex::core::kernels::motion
