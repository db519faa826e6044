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

// One body for both forms, as the fine search's: the forms are the includes
// that give it match_column and sum_candidates.
//
// Direct form: one workgroup of 8 x 8 threads searches coarse block (bx,
// by), its workgroup position, with origin (bx, by) x STEP. Shared memory:
// `tile` holds the block's centre pixels (clamped), `sads` the sum of every
// candidate. Thread p takes candidates p, p + 64, ...; every thread reaches
// both barriers; thread 0 alone scans.
//
// Fewer-reads form: workgroup (gx, by) holds coarse blocks 8 gx .. 8 gx +
// 7 of row by, invocation (b, t) sums tile t of block b's candidates. A
// search of one tile (radius 4 or less) is scanned in the invocation's
// registers; a larger one goes to that block's part of `sads`, and after the
// one barrier invocation (b, 0) scans.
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
  float best = 0.0;
  uint win = 0u;
  if (!sum_candidates(at, real, ox, oy, 0, 0, int(LEVEL_WIDTH), int(LEVEL_HEIGHT), win, best)) {
    return;
  }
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

}  // namespace

gpu::LaunchGrid NlmMcBlockMatchCoarseInfo::grid() const {
  const auto count = [&](uint32_t side) {
    return step == 0 ? 1u : std::max<uint32_t>(ceil_div(side, step), 1);
  };
  return gpu::LaunchGrid{.x = count(level_width), .y = count(level_height), .z = 1};
}

gpu::LaunchGrid NlmMcBlockMatchCoarseInfo::grid(DeviceForm form) const {
  const gpu::LaunchGrid blocks = grid();
  return block_match_grid(form, blocks.x, blocks.y);
}

gpu::GpuResult<gpu::KernelSpec> NlmMcBlockMatchCoarse::describe(
    const NlmMcBlockMatchCoarseInfo& info, DeviceForm form) {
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
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::motion
