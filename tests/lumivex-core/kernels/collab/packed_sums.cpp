/*
 * Channel 0 moves between the interleaved accumulator and the upper half of each pixel's weight
 * word, and the other channels close up or spread out around it.
 */
#include "lumivex-core/kernels/collab/packed_sums.hpp"

namespace lumivex::test::kernels::collab {

PackedSums pack_sums(const PairSums& sums, uint32_t stored_ch) {
  PackedSums out;
  const size_t pixels = sums.wsum.size();
  out.words.resize(pixels);
  out.accum.reserve(pixels * (stored_ch - 1));
  for (size_t p = 0; p < pixels; ++p) {
    // The cast to uint32_t stops sign extension: a weight of -1 becomes 0xFFFFFFFF and leaves the
    // upper half alone.
    const auto value = static_cast<uint32_t>(sums.accum[p * stored_ch]);
    const auto weight = static_cast<uint32_t>(sums.wsum[p]);
    out.words[p] = (uint64_t{value} << 32) | weight;
    for (uint32_t c = 1; c < stored_ch; ++c) out.accum.push_back(sums.accum[p * stored_ch + c]);
  }
  return out;
}

PairSums unpack_sums(const PackedSums& sums, uint32_t stored_ch) {
  PairSums out;
  const size_t pixels = sums.words.size();
  out.wsum.resize(pixels);
  out.accum.reserve(pixels * stored_ch);
  for (size_t p = 0; p < pixels; ++p) {
    out.wsum[p] = static_cast<int32_t>(static_cast<uint32_t>(sums.words[p]));
    out.accum.push_back(static_cast<int32_t>(static_cast<uint32_t>(sums.words[p] >> 32)));
    for (uint32_t c = 1; c < stored_ch; ++c) {
      // With stored_ch 2, pixel 3's channel 1 is at 3 * 1 + 1 - 1 = 3 here, against 7 in the pair
      // layout.
      out.accum.push_back(sums.accum[p * (stored_ch - 1) + c - 1]);
    }
  }
  return out;
}

}  // namespace lumivex::test::kernels::collab
