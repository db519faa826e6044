/*
 * Builds compute kernels that wrap single device functions, so that a test can feed them buffers
 * and read back what each one computed. Each kernel body is a shader text whose `kernel_main`
 * copies its input from buffers into local arrays, calls the functions under test and writes the
 * results out. The builder functions pair such a body with the buffers, scalars and constants it
 * names and with the library sources that define what it calls; a name changed on one side must
 * change on the other. `kernel_table` then instantiates the builders with fixed arguments for
 * compile tests.
 */
#include "lumivex-core/kernels/collab/fused/test_kernels.hpp"

#include <string>
#include <string_view>

#include "kernels/collab/fused/assembly.hpp"
#include "kernels/collab/fused/grid.hpp"
#include "kernels/collab/fused/pooled.hpp"
#include "kernels/collab/fused/search.hpp"
#include "kernels/collab/fused/stack_ladders.hpp"
#include "kernels/collab/fused/strength_map.hpp"
#include "kernels/collab/group.hpp"
#include "kernels/collab/plane_ops.hpp"
#include "kernels/collab/transforms.hpp"
#include "kernels/common/helpers.hpp"

namespace lumivex::test::kernels::collab::fused {

namespace {

using gpu::Access;
using gpu::ElemType;
using gpu::KernelSpec;
using gpu::ScalarType;
namespace ck = core::kernels::collab;
namespace nk = core::kernels;

// The transforms work in place on `coef`, so `fwd` has to be stored before the inverse runs; `inv`
// therefore holds the round trip and should come back close to `coefs`. MODE picks the ladder at
// compile time: 0 takes the stack with the run-time `k`, otherwise the grid gets MODE * 2 frames,
// so 1 gives 2 and 2 gives 4. The early return covers the last workgroup: with `count` 70, two
// groups of 64 start and units 70 to 127 must not touch the buffers.
constexpr std::string_view kLaneLocalBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= count) {
    return;
  }
  float coef[64];
  for (uint m = 0u; m < 64u; ++m) {
    coef[m] = coefs[64u * i + m];
  }
  float var[8];
  for (uint m = 0u; m < 8u; ++m) {
    var[m] = vars[8u * i + m];
  }
  uint k = modes[2u * i + 1u];
#if MODE == 0
  stack_variance_ladder(var, k);
  stack_haar_fwd(coef, k);
#else
  grid_variance(var, uint(MODE) * 2u);
  grid_fwd(coef, uint(MODE) * 2u);
#endif
  for (uint m = 0u; m < 64u; ++m) {
    fwd[64u * i + m] = coef[m];
  }
  for (uint m = 0u; m < 8u; ++m) {
    var_out[8u * i + m] = var[m];
  }
#if MODE == 0
  stack_haar_inv(coef, k);
#else
  grid_inv(coef, uint(MODE) * 2u);
#endif
  for (uint m = 0u; m < 64u; ++m) {
    inv[64u * i + m] = coef[m];
  }
  strength[i] = strength_map_scale(xy[2u * i], xy[2u * i + 1u]);
}
)";

// Eight consecutive units form one group and share its `counts` and `lambdas` entries, while
// coefficients and variances are stored per unit. In workgroup 1, unit 19 gives g = 8 + 2 = 10 and
// i = 64 + 19 = 83. There is no `count` guard, so the buffers must be filled for whole workgroups:
// 64 units and 8 groups for each one dispatched.
constexpr std::string_view kPooledBody = R"(
void kernel_main() {
  uint unit = local_unit();
  uint lane = lane8();
  uint g = gl_WorkGroupID.x * 8u + unit / 8u;
  uint i = gl_WorkGroupID.x * 64u + unit;
  float coef[64];
  for (uint m = 0u; m < 64u; ++m) {
    coef[m] = coefs[64u * i + m];
  }
  float var[8];
  for (uint m = 0u; m < 8u; ++m) {
    var[m] = vars[8u * i + m];
  }
  kept[i] = pooled_threshold(coef, var, dct_profile[lane], lane, counts[g], lambdas[2u * g],
                             lambdas[2u * g + 1u]);
  for (uint m = 0u; m < 64u; ++m) {
    coefs_out[64u * i + m] = coef[m];
  }
}
)";

// Both bounds come back through `lo` and `hi`, stored as a pair at 2i and 2i + 1, so `blocks_out`
// needs two entries per position.
constexpr std::string_view kCoveringBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= count) {
    return;
  }
  uint lo = 0u;
  uint hi = 0u;
  covering_blocks(pos[i], blocks, lo, hi);
  blocks_out[2u * i] = lo;
  blocks_out[2u * i + 1u] = hi;
}
)";

// The order of calls matters: `spatial_search` leaves each lane with one list entry, `gather_list`
// turns the lanes' entries into the group's eight positions, and only then can `trajectory_grid`
// start from them. The grid is written once per unit, not once per group, so a test can see
// whether the eight lanes agree on it. As in the pooled body, units are not checked against a
// count, so `refs` needs 8 pairs per workgroup.
constexpr std::string_view kSearchBody = R"(
void kernel_main() {
  uint unit = local_unit();
  uint lane = lane8();
  uint g = gl_WorkGroupID.x * 8u + unit / 8u;
  uint i = gl_WorkGroupID.x * 64u + unit;
  uint base = group_base();
  uint ref_x = refs[2u * g];
  uint ref_y = refs[2u * g + 1u];
  float chan_weight = channel_scale();
  float ref_patch[PATCH_LEN];
  read_patch_column(ref_patch, ref_x, ref_y, centre_slot, lane);
  float best_dist = DIST_EMPTY;
  uint best_pos = 0u;
  spatial_search(ref_patch, ref_x, ref_y, centre_slot, lane, base, chan_weight, best_dist,
                 best_pos);
  list_dist[i] = best_dist;
  list_pos[i] = best_pos;
  uint group_pos[8];
  gather_list(best_pos, base, group_pos);
  float grid_dist[8];
  uint grid_pos[8];
  trajectory_grid(group_pos, ref_patch, centre_slot, lane, chan_weight, c_min, grid_dist,
                  grid_pos);
  for (uint j = 0u; j < 8u; ++j) {
    out_grid_dist[8u * i + j] = grid_dist[j];
    out_grid_pos[8u * i + j] = grid_pos[j];
  }
}
)";

}  // namespace

KernelSpec lane_local_kernel(uint32_t mode) {
  KernelSpec s;
  s.name = "ct_lane_local";
  s.group = {64, 1, 1};
  s.buffers = {{"coefs", ElemType::Float, Access::ReadOnly},
               {"vars", ElemType::Float, Access::ReadOnly},
               {"modes", ElemType::Uint, Access::ReadOnly},
               {"xy", ElemType::Uint, Access::ReadOnly},
               {"strength_map", ElemType::Float, Access::ReadOnly},
               {"fwd", ElemType::Float, Access::WriteOnly},
               {"inv", ElemType::Float, Access::WriteOnly},
               {"var_out", ElemType::Float, Access::WriteOnly},
               {"strength", ElemType::Float, Access::WriteOnly}};
  s.scalars = {{"count", ScalarType::Uint}};
  // MODE is tested by `#if` in the body, so it has to be known when the kernel is compiled; each
  // mode is thus a separate kernel under the same name.
  s.consts = {{"MAP_COLS", kMapCols}, {"MAP_ROWS", kMapRows}, {"MODE", int64_t{mode}}};
  s.includes = {ck::kTransformsSource, ck::fused::kStackLaddersSource, ck::fused::kGridSource,
                ck::fused::kStrengthMapSource};
  s.body = kLaneLocalBody;
  return s;
}

KernelSpec pooled_kernel() {
  KernelSpec s;
  s.name = "ct_pooled";
  s.group = {64, 1, 1};
  // The threshold works across the eight lanes of a group, unlike the lane-local kernel, where a
  // unit needs nothing from its neighbours.
  s.uses_subgroups = true;
  s.buffers = {{"coefs", ElemType::Float, Access::ReadOnly},
               {"vars", ElemType::Float, Access::ReadOnly},
               {"counts", ElemType::Uint, Access::ReadOnly},
               {"lambdas", ElemType::Float, Access::ReadOnly},
               {"dct_profile", ElemType::Float, Access::ReadOnly},
               {"coefs_out", ElemType::Float, Access::WriteOnly},
               {"kept", ElemType::Float, Access::WriteOnly}};
  s.includes = {ck::fused::kPooledSource};
  s.body = kPooledBody;
  return s;
}

// The block step and size are compiled in, while the number of blocks is a scalar, so one compiled
// kernel can be run for axes of different lengths.
KernelSpec covering_kernel(uint32_t blk_step, uint32_t blksize) {
  KernelSpec s;
  s.name = "ct_covering";
  s.group = {64, 1, 1};
  s.buffers = {{"pos", ElemType::Uint, Access::ReadOnly},
               {"blocks_out", ElemType::Uint, Access::WriteOnly}};
  s.scalars = {{"count", ScalarType::Uint}, {"blocks", ScalarType::Uint}};
  s.consts = {{"BLK_STEP", blk_step}, {"BLKSIZE", blksize}};
  s.includes = {ck::fused::kCoveringSource};
  s.body = kCoveringBody;
  return s;
}

KernelSpec search_kernel(const SearchShape& shape) {
  KernelSpec s;
  s.name = "ct_search";
  s.group = {64, 1, 1};
  s.uses_subgroups = true;
  // The ring's element type follows the lanes per pixel, not the channels: three channels are
  // stored in four lanes. Any count other than 1 or 2 ends up as Vec4.
  const ElemType pix = shape.lanes == 1   ? ElemType::Float
                       : shape.lanes == 2 ? ElemType::Vec2
                                          : ElemType::Vec4;
  // The grid outputs carry the prefix `out_` because the body already has local arrays called
  // `grid_dist` and `grid_pos`, which would hide buffers of the same names.
  s.buffers = {{"ring", pix, Access::ReadOnly},
               {"mv_field", ElemType::Int, Access::ReadOnly},
               {"confidence", ElemType::Float, Access::ReadOnly},
               {"neighbour_slots", ElemType::Uint, Access::ReadOnly},
               {"refs", ElemType::Uint, Access::ReadOnly},
               {"list_dist", ElemType::Float, Access::WriteOnly},
               {"list_pos", ElemType::Uint, Access::WriteOnly},
               {"out_grid_dist", ElemType::Float, Access::WriteOnly},
               {"out_grid_pos", ElemType::Uint, Access::WriteOnly}};
  s.scalars = {{"centre_slot", ScalarType::Uint}, {"c_min", ScalarType::Float}};
  // Rounds up to the number of blocks that can cover a position along one axis: 16 over a step of
  // 8 gives 23 / 8 = 2, and 16 over a step of 4 gives 19 / 4 = 4. The step must not be zero.
  const uint32_t cover = (shape.blksize + shape.blk_step - 1) / shape.blk_step;
  s.consts = {{"LANES", int64_t{shape.lanes}},
              {"CHANNELS", int64_t{shape.channels}},
              {"WARP_UNIFORM", int64_t{shape.warp_uniform ? 1 : 0}},
              {"WIDTH", shape.width},
              {"HEIGHT", shape.height},
              {"SPATIAL_RADIUS", shape.spatial_radius},
              {"RADIUS", shape.radius},
              {"REFINE", shape.refine},
              {"MV_STRIDE", shape.mv_stride},
              {"CONF_STRIDE", shape.conf_stride},
              {"BLK_STEP", shape.blk_step},
              {"BLKSIZE", shape.blksize},
              {"BLOCKS_X", shape.blocks_x},
              {"BLOCKS_Y", shape.blocks_y},
              {"COVER", int64_t{cover}},
              {"GRID_FRAMES", int64_t{shape.grid_frames}}};
  s.includes = {nk::kPixelSource, nk::kFrameAccessSource, nk::kDistanceSource, ck::kGroupSource,
                ck::kPlaneOpsSource};
  // The search sources depend on `warp_uniform`, which also sets WARP_UNIFORM above; both must
  // come from the same shape, or the constant and the chosen code would disagree.
  for (std::string_view search :
       ck::fused::search_sources(nk::DeviceForm::Direct, shape.warp_uniform)) {
    s.includes.push_back(search);
  }
  s.includes.push_back(ck::fused::kAssemblySource);
  s.includes.push_back(ck::fused::kTrajectoryGridSource);
  s.body = kSearchBody;
  return s;
}

std::vector<TableKernel> kernel_table() {
  std::vector<TableKernel> t;
  for (uint32_t mode : {0u, 1u, 2u}) {
    t.push_back({"ct_lane_local mode " + std::to_string(mode), lane_local_kernel(mode)});
  }
  t.push_back({"ct_pooled", pooled_kernel()});
  t.push_back({"ct_covering", covering_kernel(8, 16)});
  // Both settings of `warp_uniform` are listed because they can select different search sources.
  for (bool uniform : {false, true}) {
    SearchShape big;
    big.lanes = 4;
    big.channels = 3;
    big.warp_uniform = uniform;
    big.width = 1920;
    big.height = 1080;
    big.spatial_radius = 16;
    big.radius = 8;
    big.refine = 4;
    big.blk_step = 4;
    big.blksize = 16;
    // Block counts follow from the frame: (1920 - 16) / 4 + 1 = 477 across and (1080 - 16) / 4 + 1
    // = 267 down. They have to be updated together with the size or the step.
    big.blocks_x = 477;
    big.blocks_y = 267;
    // A motion vector takes two integers per block and a confidence one float, hence 254718 and
    // 127359 entries per field.
    big.mv_stride = 477 * 267 * 2;
    big.conf_stride = 477 * 267;
    t.push_back({std::string("ct_search largest, ") + (uniform ? "counted" : "branching"),
                 search_kernel(big)});
  }
  return t;
}

}  // namespace lumivex::test::kernels::collab::fused
