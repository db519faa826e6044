#include "kernels/motion/block_match_coarse.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/block_match_checks.hpp"
#include "kernels/motion/motion_source.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels::motion {
namespace {

constexpr std::string_view kName = "nlm_mc_block_match_coarse";

// Direct form: one workgroup of 8 x 8 threads searches coarse block (bx,
// by), its workgroup position, with origin (bx, by) x STEP. Shared memory:
// `tile` holds the block's centre pixels (clamped), `sads` the sum of every
// candidate. Thread p takes candidates p, p + 64, ...; every thread reaches
// both barriers; thread 0 alone scans.
//
// Fewer-reads form: workgroup (gx, by) holds coarse blocks 8 gx .. 8 gx +
// 7 of row by, invocation (b, dy) sums candidate row dy of block b into that
// block's part of `sads`; after the one barrier invocation (b, 0) scans.
// Invocations of a column past the level's blocks work on its last block and
// write nothing.
//
// The scanning invocation writes fine blocks [x0, x1) x [y0, y1), the last
// coarse column and row reaching the grid's end. Before it runs: both level
// planes are complete.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint at = 0u;
  bool real = true;
  uint bx = match_column(COARSE_BLOCKS_X, at, real);
  uint by = gl_WorkGroupID.y;
  int ox = int(bx * STEP);
  int oy = int(by * STEP);
  if (!sum_candidates(at, real, ox, oy, 0, 0, int(LEVEL_WIDTH), int(LEVEL_HEIGHT))) {
    return;
  }
  float best = 0.0;
  uint win = best_candidate(at, best);
  int vx = candidate_dx(win) * int(LEVEL_SCALE);
  int vy = candidate_dy(win) * int(LEVEL_SCALE);
  uint x0 = min(bx * STEP * LEVEL_SCALE / FINE_STEP, FINE_BLOCKS_X);
  uint x1 = FINE_BLOCKS_X;
  if (bx + 1u < COARSE_BLOCKS_X) {
    x1 = min((bx + 1u) * STEP * LEVEL_SCALE / FINE_STEP, FINE_BLOCKS_X);
  }
  uint y0 = min(by * STEP * LEVEL_SCALE / FINE_STEP, FINE_BLOCKS_Y);
  uint y1 = FINE_BLOCKS_Y;
  if (by + 1u < gl_NumWorkGroups.y) {
    y1 = min((by + 1u) * STEP * LEVEL_SCALE / FINE_STEP, FINE_BLOCKS_Y);
  }
  for (uint fy = y0; fy < y1; ++fy) {
    for (uint fx = x0; fx < x1; ++fx) {
      mv_field[2u * (fy * FINE_BLOCKS_X + fx)] = vx;
      mv_field[2u * (fy * FINE_BLOCKS_X + fx) + 1u] = vy;
    }
  }
}
)";

constexpr auto kRecord = [](auto& t, const NlmMcBlockMatchCoarseInfo& info) {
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
           Extent{2 * uint64_t{info.fine_blocks_x} * info.fine_blocks_y});
};

}  // namespace

gpu::LaunchGrid NlmMcBlockMatchCoarseInfo::grid() const {
  const auto count = [&](uint32_t side) {
    return step == 0 ? 1u : std::max<uint32_t>(ceil_div(side, step), 1);
  };
  return gpu::LaunchGrid{count(level_width), count(level_height), 1};
}

gpu::LaunchGrid NlmMcBlockMatchCoarseInfo::grid(DeviceForm form) const {
  const gpu::LaunchGrid blocks = grid();
  return block_match_grid(form, blocks.x, blocks.y);
}

RecordTable<NlmMcBlockMatchCoarseArgs> record_table(const NlmMcBlockMatchCoarseInfo& info) {
  return collect<NlmMcBlockMatchCoarseArgs>(kRecord, info);
}

std::string debug_text(const NlmMcBlockMatchCoarseInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcBlockMatchCoarseInfo& info,
                                            DeviceForm form) {
  if (auto ok = check_block_match(kName, info.level_width, info.level_height, info.blksize,
                                  info.step, info.search_radius);
      !ok) {
    return std::unexpected(ok.error());
  }
  if (info.level_scale == 0 || info.fine_step == 0 || info.fine_blocks_x == 0 ||
      info.fine_blocks_y == 0) {
    return record_fault(kName,
                        "the level scale, the fine step and the fine grid must be 1 or more");
  }
  gpu::KernelSpec spec =
      block_match_spec(std::string(kName), info.blksize, info.search_radius, form);
  write_spec(kRecord, info, spec);
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(MotionLauncher& launcher,
                            const MotionKernel<NlmMcBlockMatchCoarseInfo>& kernel,
                            const NlmMcBlockMatchCoarseArgs& args) {
  const NlmMcBlockMatchCoarseInfo& info = kernel.info;
  return launch_record(launcher, kernel, info.grid(kernel.form), kRecord, kernel.info, args);
}

}  // namespace lumivex::core::kernels::motion
