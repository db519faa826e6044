// CPU references of the collaborative filter's device functions that the
// tests of this folder run: the best-eight list insertion, the 2-D DCT as
// the group's lanes hold it, the fixed-point conversions and the
// accumulator kernels.
//
// Owns: the references. Depends on: lumivex_kernels' host DCT basis. Thread
// safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace lumivex::test::kernels::collab {

struct ListEntry {
  float dist = 3.0e38f;
  uint32_t pos = 0;
};
using BestEight = std::array<ListEntry, 8>;

// The candidate enters behind every entry whose distance is not above its
// own when it beats entry 7 (a NaN never does).
void insert_candidate(BestEight& list, float dist, uint32_t pos);

// 8-point forward transform of a row, in double.
std::array<double, 8> dct8(const std::array<double, 8>& x);
// The forward 2-D DCT of the block whose lane r holds row r, as the lanes
// hold it afterwards: lane u, element v is Y[v][u] = sum over r, c of
// B[v][r] B[u][c] X[r][c]. Block and result: entry 8 x lane + element.
std::vector<double> dct2_as_lanes(const std::vector<float>& block);

// The fixed-point conversions, ties to even.
int32_t to_fixed(float v, float scale);
int32_t to_fixed_weight(float w, float scale);

// collab_normalise of one slot: lanes_out floats per pixel.
std::vector<float> normalise(const std::vector<int32_t>& accum, const std::vector<int32_t>& wsum,
                             const std::vector<float>& ring, uint32_t frame_offset, uint32_t pixels,
                             uint32_t lanes, uint32_t channels, uint32_t stored_ch);

}  // namespace lumivex::test::kernels::collab
