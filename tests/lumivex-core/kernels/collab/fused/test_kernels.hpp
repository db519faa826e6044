// Small test kernels that run the device functions of kernels/collab/fused
// on the device, for the Vulkan tests (which run them) and the CUDA compile
// test.
//
// Owns: the test kernels' descriptions. Depends on: lumivex_kernels (the
// dialect sources). Thread safety: values; specs point at static text.
#pragma once

#include <cstdint>
#include <vector>

#include "lumivex/gpu/kernel.hpp"
#include "support/table_kernel.hpp"

namespace lumivex::test::kernels::collab::fused {

// "ct_lane_local", groups of 64, no subgroups; MAP_COLS 4, MAP_ROWS 3.
// Per unit i < count (scalar): coefs (64 floats) and vars (8) go through the
// ladder that `mode` names (0: stack with k = modes[2i + 1], 1: grid of 2
// frames, 2: grid of 4; one kernel each, as a CPU device compiles small
// kernels much faster): fwd and var_out after the forward transform and the
// variance ladder, inv after the inverse of fwd. strength[i] =
// strength_map_scale(xy[2i], xy[2i + 1]) of the map `strength_map`.
inline constexpr uint32_t kMapCols = 4;
inline constexpr uint32_t kMapRows = 3;
gpu::KernelSpec lane_local_kernel(uint32_t mode);

// "ct_pooled", groups of 64, subgroups. Per unit: coefs (64) and vars (8);
// per group g: counts[g] (member count) and lambdas[2g], lambdas[2g + 1]
// (pool and plain lambda); the buffer dct_profile (8). Writes coefs_out (64 per
// unit, the thresholded coefficients) and kept (per unit, the result).
gpu::KernelSpec pooled_kernel();

// "ct_covering", groups of 64: blocks_out[2i], [2i + 1] = the covering blocks lo
// and hi of pos[i] along an axis of `blocks` blocks (scalars count, blocks).
gpu::KernelSpec covering_kernel(uint32_t blk_step, uint32_t blksize);

// "ct_search": per group g, the spatial search of the reference at
// (refs[2g], refs[2g + 1]) of centre_slot, then the trajectory grid of its
// list. Writes list_dist / list_pos (per unit: its list entry) and grid_dist
// / grid_pos (8 per unit: the grid as that lane holds it). Buffers ring (PIX),
// mv_field, confidence, neighbour_slots; scalars centre_slot, c_min.
struct SearchShape {
  uint32_t lanes = 1, channels = 1;
  bool warp_uniform = false;
  uint32_t width = 32, height = 24;
  uint32_t spatial_radius = 2, radius = 2, refine = 1, grid_frames = 4;
  uint32_t blk_step = 8, blksize = 16, blocks_x = 3, blocks_y = 2;
  uint32_t mv_stride = 12, conf_stride = 8;
};
gpu::KernelSpec search_kernel(const SearchShape& shape);

// Every test kernel of this folder, for the compile tests, the search at
// the largest radii (collab_fused itself is the kernel registry's).
std::vector<TableKernel> kernel_table();

}  // namespace lumivex::test::kernels::collab::fused
