// nlm_mc_block_match_coarse: the coarse stage of direct motion analysis. On
// one reduced pyramid level, every coarse block of the centre plane is
// compared with the neighbour plane at each of the (2R + 1)^2 offsets within
// R by the sum of absolute differences; the winner, times the level's scale,
// is written into every full-resolution block the coarse block covers. The
// coarse blocks' ranges partition the fine grid, so one launch writes every
// block of the field exactly once.
//
// Owns: NlmMcBlockMatchCoarseInfo, its arguments, description and launch.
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
struct NlmMcBlockMatchCoarseArgs;

// Every value is compile-time; the kernel has no run-time scalar.
struct NlmMcBlockMatchCoarseInfo {
  using Args = NlmMcBlockMatchCoarseArgs;  // its launch arguments

  uint32_t level_width = 0;    // width of both level planes
  uint32_t level_height = 0;   // height of both level planes
  uint32_t blksize = 2;        // side of a coarse block in level pixels
  uint32_t step = 1;           // distance between coarse block origins in level pixels
  uint32_t search_radius = 1;  // R, in level pixels
  uint32_t level_scale = 1;    // full-resolution pixels per level pixel
  uint32_t fine_blocks_x = 1;  // block columns of the vector field
  uint32_t fine_blocks_y = 1;  // block rows of the vector field
  uint32_t fine_step = 1;      // full-resolution block step

  // The coarse blocks: (max(ceil(w / step), 1), max(ceil(h / step), 1)), one
  // workgroup each in the direct form.
  gpu::LaunchGrid grid() const;
  // The launch grid of a form: grid() itself, or eight blocks of a row a
  // workgroup.
  gpu::LaunchGrid grid(DeviceForm form) const;

  friend bool operator==(const NlmMcBlockMatchCoarseInfo&,
                         const NlmMcBlockMatchCoarseInfo&) = default;
};

// What a launch binds, described field by field in the record's table
// (block_match_coarse.cpp).
struct NlmMcBlockMatchCoarseArgs {
  gpu::BufferView centre;
  gpu::BufferView neighbour;
  gpu::BufferView mv_field;
};

RecordTable<NlmMcBlockMatchCoarseArgs> record_table(const NlmMcBlockMatchCoarseInfo& info);

std::string debug_text(const NlmMcBlockMatchCoarseInfo& info);

// Refuses empty planes, grids and steps, and a block or radius past the
// shared arrays the motion settings allow (blksize 32, R 8).
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcBlockMatchCoarseInfo& info,
                                            DeviceForm form = DeviceForm::Direct);

// Queues one search on grid(form) of the kernel's form.
gpu::GpuResult<void> launch(MotionLauncher& launcher,
                            const MotionKernel<NlmMcBlockMatchCoarseInfo>& kernel,
                            const NlmMcBlockMatchCoarseArgs& args);

}  // namespace lumivex::core::kernels::motion
