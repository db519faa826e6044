// A small collaborative record for tests without a device: radius 1, 2 x 2
// motion blocks of 16 every 8 pixels, unpooled, the pair of accumulators, on
// a frame of the given size. The registry's refused records start from it at
// 13 x 9; the record test measures its launch geometry at other sizes.
#pragma once

#include <cstdint>

#include "kernels/collab/fused/collab_fused.hpp"

namespace lumivex::test::kernels::collab::fused {

inline core::kernels::collab::fused::CollabFusedInfo small_collab_fused(uint32_t width,
                                                                        uint32_t height) {
  namespace cf = core::kernels::collab::fused;
  return {.n = 1,
          .warp_uniform = false,
          .radius = 1,
          .grid_frames = 2,
          .refine = 1,
          .mv_stride = 8,
          .conf_stride = 4,
          .blk_step = 8,
          .blksize = 16,
          .blocks_x = 2,
          .blocks_y = 2,
          .width = width,
          .height = height,
          .channels = 1,
          .k_max = 8,
          .stored_ch = 1,
          .spatial_radius = 2,
          .refs_x = cf::refs_x_for(width),
          .map_cols = cf::map_cells_for(width),
          .map_rows = cf::map_cells_for(height),
          .pooled = false,
          .layout = core::kernels::collab::AccumLayout::Pair};
}

}  // namespace lumivex::test::kernels::collab::fused
