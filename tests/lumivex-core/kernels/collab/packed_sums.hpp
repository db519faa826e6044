// The collaborative accumulators of one buffer's worth of pixels in their two
// layouts (kernels/collab/aggregate.hpp), and the moves between them, so a
// test can start a kernel of either layout from the same sums and compare
// what it leaves in the pair's terms.
//
// Owns: PairSums, PackedSums, pack_sums, unpack_sums. Depends on: nothing.
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumivex::test::kernels::collab {

// The pair layout: `accum` stored_ch values a pixel, `wsum` one weight.
struct PairSums {
  std::vector<int32_t> accum, wsum;
};

// The packed layout: `words` one a pixel (the weight in bits 0 .. 31,
// channel 0's value in 32 .. 63), `accum` the other stored_ch - 1 values.
struct PackedSums {
  std::vector<uint64_t> words;
  std::vector<int32_t> accum;
};

// The packed form of the pair's sums, the weight's 32 bits and channel 0's
// in each word: any pair of sums has one, and unpack_sums gives it back.
PackedSums pack_sums(const PairSums& sums, uint32_t stored_ch);
// The pair form of packed sums: weight and value from each word's halves.
PairSums unpack_sums(const PackedSums& sums, uint32_t stored_ch);

}  // namespace lumivex::test::kernels::collab
