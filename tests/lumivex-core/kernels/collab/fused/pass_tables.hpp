// What one collaborative pass reads, as plain data: the settings a stream
// fixes (its frame, radii, motion blocks, channel layout and threshold form)
// and the tables and scalars of one pass. The device driver binds them and
// the whole-pass reference reads them, so both see the same input and nothing
// else.
//
// Owns: PassShape, PassTables. Depends on: the accumulators' layouts. Thread
// safety: plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/collab/aggregate.hpp"

namespace lumivex::test::kernels::collab::fused {

// The settings a stream fixes for all its passes.
struct PassShape {
  uint32_t width = 48, height = 32;
  uint32_t channels = 1, lanes = 1;  // real channels; floats stored per pixel (1, 2 or 4)
  uint32_t radius = 1;               // temporal radius: 2r + 1 ring slots, 2r neighbours
  uint32_t grid_frames = 2;          // frames per grid group (1, 2 or 4)
  uint32_t spatial_radius = 2, refine = 1;
  uint32_t blk_step = 8, blksize = 16, blocks_x = 1, blocks_y = 1;
  uint32_t mv_stride = 2, conf_stride = 1;  // elements between neighbours' fields
  bool pooled = false;
  bool warp_uniform = false;  // the counted search form; results are the same
  // The accumulators' layout; the same sums wherever they fit 32 bits.
  core::kernels::collab::AccumLayout layout = core::kernels::collab::AccumLayout::Pair;
};

// One pass's buffers (besides the accumulators) and scalars.
struct PassTables {
  std::vector<float> ring;  // slot, row, column, lane
  std::vector<int32_t> mv_field;
  std::vector<float> confidence;
  std::vector<uint32_t> neighbour_slots;
  std::vector<float> sigma;         // lanes entries
  std::vector<float> noise_curve;   // 16 entries
  std::vector<float> strength_map;  // cells of 8x8 pixels, row-major
  std::vector<float> dct_profile;   // 8 entries
  std::vector<float> kaiser;        // 8 taps
  uint32_t centre_slot = 0;
  float c_min = 0.5f, lambda_ht = 2.7f;
  uint32_t curve_valid = 0, map_mode = 0;
  float weight_scale = 1.0f, accum_scale = 1.0f, pool_ratio = 0.58201063f;
};

}  // namespace lumivex::test::kernels::collab::fused
