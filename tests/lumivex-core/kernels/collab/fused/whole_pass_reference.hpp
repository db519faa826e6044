// A CPU model of one whole collaborative pass in double precision, written
// from the pass's definition alone: the reference grid, the spatial best-eight
// search, the trajectory walk through the motion fields, the group shapes, the
// noise-curve level and strength factor, the 2-D DCT (its basis from the
// cosine formula), the Haar transforms along the stack and over the grid,
// both thresholds, the group weight and the Kaiser-windowed scatter. It shares
// no code with the kernel, its device functions or the engine's host tables,
// and keeps the fixed-point sums unrounded.
//
// A decision that the device's float arithmetic may take the other way is
// reported, not guessed. A coefficient within the float error of its
// threshold is decided both ways, and every sum the group reaches gets the
// difference as slack; a search whose ranking hangs on a near tie leaves every
// sum its group reaches unchecked (infinite slack).
//
// Owns: the model and its result. Depends on: nothing of the engine. Thread
// safety: a pure function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lumivex-core/kernels/collab/fused/pass_tables.hpp"

namespace lumivex::test::kernels::collab::fused {

// Sums of one accumulator array, entry by entry, in fixed-point units.
struct ModelSums {
  std::vector<double> value;    // the sum, unrounded
  std::vector<double> weight;   // sum of the contributions' pixel weights, in the same units
  std::vector<uint32_t> count;  // contributions, each rounded once on the device
  std::vector<double> slack;    // either side of an undecided threshold; infinity: unchecked
};

struct ModelPass {
  ModelSums accum, wsum;
  std::vector<double> group_weight, group_weight_slack;  // per reference patch
  uint32_t groups = 0, grid_groups = 0;                  // grid groups: the grid was adopted
  uint32_t filled_grid_groups = 0;  // adopted grids with a spatial member in a frame's place
  uint32_t undecided_coefficients = 0, unchecked_groups = 0;
  // Groups whose noise-curve level (times the map's factor in map mode 1)
  // the clamp to 0.33 .. 3 raised or lowered.
  uint32_t level_raised = 0, level_lowered = 0;
};

ModelPass model_pass(const PassShape& shape, const PassTables& tables);

// How far a device sum may lie from the model's: half a unit per rounded
// contribution, the float error of the values (3e-5) or weights (1e-5) it
// adds, relative to the weight it adds, and the model's slack.
double value_bound(const ModelSums& s, size_t i);
double weight_bound(const ModelSums& s, size_t i);

// Sums of passes one after another, and the clearing of a slot's entries.
void add_sums(ModelSums& into, const ModelSums& from);
void clear_entries(ModelSums& sums, size_t first, size_t count);

// One slot normalised: lane c of pixel p is 5 accum / wsum for the real
// channels, 0 for a spare lane, with the bound the sums' bounds give it
// (infinite where a sum is unchecked or no weight arrived).
struct ModelFrame {
  std::vector<double> value, bound;  // pixel-major, `lanes` per pixel
};
ModelFrame model_normalise(const ModelSums& accum, const ModelSums& wsum, uint32_t slot,
                           uint32_t pixels, uint32_t lanes, uint32_t channels);

// The fixed-point scale of a stream: the largest power of two that keeps the
// densest pixel's sum inside 2^30 (Q x Q reference patches, Q = (2 R + 7) / 4
// + 1, by 8 members by 4r + 1 passes by 5).
float model_accum_scale(uint32_t spatial_radius, uint32_t radius);

// The model's own tables for a stream: the variances of the DCT's
// coefficients for unit noise whose correlation at lag d is rho^d, and the
// Kaiser window of `beta` over eight taps (I0 from its power series).
std::array<double, 8> model_dct_profile(double rho);
std::array<double, 8> model_kaiser(double beta);

}  // namespace lumivex::test::kernels::collab::fused
