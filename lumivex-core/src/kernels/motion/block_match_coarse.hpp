// nlm_mc_block_match_coarse: the coarse stage of direct motion analysis. On
// one reduced pyramid level, every coarse block of the centre plane is
// compared with the neighbour plane at each of the (2R + 1)^2 offsets within
// R by the sum of absolute differences; the winner, times the level's scale,
// is written into every full-resolution block the coarse block covers. The
// coarse blocks' ranges partition the fine grid, so one launch writes every
// block of the field exactly once.
//
// Owns: NlmMcBlockMatchCoarseInfo, its arguments and the kernel (kernel.hpp).
// Depends on: the GPU runtime's kernel descriptions, the motion launcher and
// the shared block-matching source. Thread safety: records and descriptions are
// values; a launch uses the caller's launcher, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/motion/block_match_checks.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {
struct NlmMcBlockMatchCoarse;

// Every value is compile-time; the kernel has no run-time scalar.
struct NlmMcBlockMatchCoarseInfo {
  using Kernel = NlmMcBlockMatchCoarse;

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

struct NlmMcBlockMatchCoarseArgs {
  gpu::BufferView centre;
  gpu::BufferView neighbour;
  gpu::BufferView mv_field;
};

struct NlmMcBlockMatchCoarse {
  using Args = NlmMcBlockMatchCoarseArgs;
  static constexpr std::string_view kName = "nlm_mc_block_match_coarse";

  static void table(auto& t, auto& info) {
    using A = NlmMcBlockMatchCoarseArgs;
    t.record("NlmMcBlockMatchCoarseInfo");
    t.field("level_width", info.level_width, as_uint("LEVEL_WIDTH"));
    t.field("level_height", info.level_height, as_uint("LEVEL_HEIGHT"));
    t.field("blksize", info.blksize, as_uint("BLKSIZE"));
    t.field("step", info.step, as_uint("STEP"));
    t.field("search_radius", info.search_radius, as_uint("SEARCH_RADIUS"));
    t.field("level_scale", info.level_scale, as_uint("LEVEL_SCALE"));
    t.field("fine_blocks_x", info.fine_blocks_x, as_uint("FINE_BLOCKS_X"));
    t.field("fine_blocks_y", info.fine_blocks_y, as_uint("FINE_BLOCKS_Y"));
    t.field("fine_step", info.fine_step, as_uint("FINE_STEP"));
    t.derived(as_uint("COARSE_BLOCKS_X"), info.grid().x, "coarse blocks of a row");
    t.buffer("centre", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::centre,
             "float [level_height x level_width]: the level plane of the centre frame",
             plane_extent(info.level_width, info.level_height));
    t.buffer("neighbour", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::neighbour,
             "float [level_height x level_width]: the level plane of the neighbour",
             plane_extent(info.level_width, info.level_height));
    t.buffer("mv_field", gpu::ElemType::Int, gpu::Access::WriteOnly, &A::mv_field,
             "int [2 x fine_blocks_x x fine_blocks_y]: the pair's vector field",
             Extent{.elements = 2 * uint64_t{info.fine_blocks_x} * info.fine_blocks_y});
  }
  static std::span<const std::string_view> texel_reads(DeviceForm form) {
    return block_match_texel_reads(form);
  }
  using Form = DeviceForm;
  // Refuses empty planes, grids and steps, and a block or radius past the
  // shared arrays the motion settings allow (blksize 32, R 8).
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmMcBlockMatchCoarseInfo& info,
                                                  DeviceForm form);
  // grid(form) of the record.
  static gpu::LaunchGrid grid(const NlmMcBlockMatchCoarseInfo& info, DeviceForm form) {
    return info.grid(form);
  }
};

}  // namespace lumivex::core::kernels::motion
