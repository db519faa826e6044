// CPU references of the device functions in kernels/collab/fused, written
// from their definitions in float with the device's order of operations:
// the stack and grid ladders, the pooled threshold, the strength-map factor,
// the covering blocks, and the spatial and trajectory searches.
//
// Owns: the references. Depends on: nothing of the engine. Thread safety:
// pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace lumivex::test::kernels::collab::fused {

using Coefficients = std::array<float, 64>;  // entry 8m + c
using Variances = std::array<float, 8>;

void stack_haar_fwd(Coefficients& coef, uint32_t k);
void stack_haar_inv(Coefficients& coef, uint32_t k);
void stack_variance_ladder(Variances& var, uint32_t k);
void grid_fwd(Coefficients& coef, uint32_t frames);
void grid_inv(Coefficients& coef, uint32_t frames);
void grid_variance(Variances& var, uint32_t frames);

// The pooled threshold of the eight lanes of one group: coefs[lane] and
// stack_var[lane], profile the eight DCT profile factors. Returns the eight
// kept-variance sums.
std::array<float, 8> pooled_threshold(std::array<Coefficients, 8>& coefs,
                                      const std::array<Variances, 8>& stack_var,
                                      const std::array<float, 8>& profile, uint32_t member_count,
                                      float pool_lambda, float plain_lambda);

float strength_map_scale(const std::vector<float>& map, uint32_t map_cols, uint32_t map_rows,
                         uint32_t x, uint32_t y);

// The covering blocks lo .. hi of a patch at pos along one axis.
std::array<uint32_t, 2> covering_blocks(uint32_t pos, uint32_t blocks, uint32_t blk_step,
                                        uint32_t blksize);

// What the searches read: the ring and the motion fields of one pass.
struct SearchFrames {
  uint32_t width = 0, height = 0, channels = 1, lanes = 1;
  std::vector<float> ring;  // slot, row, column, lane
  uint32_t centre_slot = 0;
  std::vector<uint32_t> neighbour_slots;
  std::vector<int32_t> mv_field;
  std::vector<float> confidence;
  float c_min = 0.5f;
  uint32_t spatial_radius = 1, radius = 1, refine = 1;
  uint32_t mv_stride = 0, conf_stride = 0, blk_step = 8, blksize = 16, blocks_x = 1, blocks_y = 1;
};

struct Entry {
  float dist = 3.0e38f;
  uint32_t pos = 0;
};

// The spatial best-eight list of the reference patch at (ref_x, ref_y).
std::array<Entry, 8> spatial_search(const SearchFrames& f, uint32_t ref_x, uint32_t ref_y);
// The trajectory grid of grid_frames frames by 8 / grid_frames seeds, the
// seeds being the first entries of group_pos.
std::array<Entry, 8> trajectory_grid(const SearchFrames& f,
                                     const std::array<uint32_t, 8>& group_pos,
                                     uint32_t grid_frames);

}  // namespace lumivex::test::kernels::collab::fused
