// Aggregation of the collaborative filter: the Kaiser-windowed fixed-point
// scatter of filtered patches (dialect includes: to_fixed, to_fixed_weight,
// scatter_patch in the accumulators' three layouts) and the host tables that
// feed it (kaiser_window, weight_scale, accum_scale, and the bound that
// chooses a layout).
//
// Accumulators, one plane of width x height pixels per ring slot, pixels row
// by row. An accum entry sums clamp(v w, -5, 5) S rounded, a weight entry
// clamp(w, 0, 1) S 5 rounded (S the fixed-point scale, ties to even on both
// back ends), so 5 accum / wsum is the weighted mean of the values whenever
// every w lies in [0, 1] and every |v w| in [0, 5]. The integer additions
// make a pass's sums independent of the order in which they land. Three
// layouts, one atomic add a channel value in each:
//   pair: `accum` holds STORED_CH int values per pixel, `wsum` one int
//     weight per pixel;
//   packed (devices with 64-bit buffer atomics): `wsum` holds one 64-bit
//     word per pixel, the weight sum in its low 32 bits and channel 0's
//     value sum in its high 32, added by one atomic where the pair takes
//     two; `accum` holds channels 1 .. STORED_CH - 1, ACCUM_VALUES =
//     STORED_CH - 1 int values per pixel (none for one channel);
//   wide (devices with 64-bit buffer atomics, for streams whose sums can
//     pass 32 bits): the pair's entries as 64-bit words, each value sum
//     in two's complement.
// The packed word decodes to the pair's two sums bit for bit whenever the
// pair's own weight sum is a real one (below 2^31): the weight field starts
// every contribution at 0 .. 5 S < 2^32 and its sum stays below 2^32, so no
// carry reaches the value field, whose sum is the pair's modulo 2^32. The
// wide words hold the pair's sums exactly wherever those fit 32 bits, and
// the normalisation turns either into the same float. A stream takes a
// 32-bit layout only where accum_slot_additions x 5 S fits 2^31 - 1
// (accum_fits_32_bits), else the wide one.
//
// Needs (scatter_pixel, scatter_patch, window_taps): the buffers `accum`
// and `wsum` (int in the pair, uint64_t wsum packed, uint64_t both wide),
// both atomically added to, a float buffer `kaiser` of 8 taps, and the uint
// constants WIDTH, PIXELS (width x height) and STORED_CH (pair, wide) or
// ACCUM_VALUES (packed). Depends on: nothing else. Thread safety: constants
// and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::core::kernels::collab {

// The accumulators' layout (above).
enum class AccumLayout : uint8_t { Pair, Packed, Wide };

// "pair", "packed" or "wide".
std::string_view to_text(AccumLayout layout);

// The 8 taps I0(beta sqrt(1 - r^2)) / I0(beta), r = 2n/7 - 1, in double
// (I0 by its power series cut after 32 terms), each rounded to float.
std::array<float, 8> kaiser_window(float beta);

// The per-pass weight scale (x m)^2 in float, m the largest of 0 and the
// profile's levels (NaN levels skipped); 1e-12 when that is not finite or
// not above 1e-12.
float weight_scale(const std::array<float, 8>& levels, float x);

// The largest power of two S with Q x Q x 8 x T x 5 x S <= 1073741823.5,
// Q = ((2 spatial_radius + 7) >> 2) + 1 and T = 4 temporal_radius + 1: the
// contributions that can reach one pixel when members stay within the
// spatial search of their reference (Q x Q groups of 8, from each pass whose
// centre lies within 2r frames), each at most 5 S.
//
// The true count is set by the motion fields too. A member in a neighbour
// frame lies in the window of a trajectory step, its seed's corner moved by a
// block's vector v and widened by refine; the window is clamped into the
// frame one end at a time, so a prediction past an edge puts the window on
// the edge patches. A window clamped one end at a time still lies inside the
// unclamped window's own span where that span meets the frame, so a member
// covering pixel p comes from a seed within refine + |v| + 7 of p either
// side, whether its window was clamped or not; with the spatial search, from
// a reference within spatial_radius more. What the clamp changes is how many
// seeds a field gathers there: a pan whose predictions run past an edge lands
// every seed of a band |v| wide on the edge patches, where inside the frame
// the same field spreads them as the spatial search does. So one pass adds
// into one pixel of one slot at most
//   refs(width, 2 (spatial_radius + refine + V) + 8)
//     x refs(height, 2 (spatial_radius + refine + V) + 8) x m
// times (accum_pass_additions), V the largest vector component of the pass's
// fields for that slot's frame (0, and refine 0, for the centre frame), m the
// members a group puts in one slot (8 in the centre frame, the seeds,
// 8 / grid_frames, in a neighbour's: each seed keeps one match a frame, and
// its matches in one frame differ). A slot adds up every pass that runs while
// it holds its frame: one per centre whose window holds it. A window is 2r + 1
// frames about its centre, moved into the clip at its ends, so the centres lie
// within 2r frames; beyond r only the first window's and the flush's, on one
// side each, but in a clip of at most 4r + 1 frames on both. So at most
// accum_slot_additions: two centres at each distance up to 2r. Per distance
// d the stream's vectors reach R (2^(L - 1) + 1) for a direct search of
// radius R on L > 1 pyramid levels (R on one level), d times that plus the
// refinement radius for chained ones, so V grows with d. Where that sum
// times 5 S passes 2^31 - 1, the 32-bit sums' range, a stream keeps its sums
// in the wide layout: fields chosen against it, with content whose matches
// on an edge patch are nearer to their seeds than the spatial search's own
// members (fused/assembly.hpp), could carry them past it. With the presets'
// motion search and spatial radius that is so from temporal radius 3 on
// ("slow", "veryslow") on all but the smallest frames; below it ("veryfast"
// to "base") the 32-bit layouts hold at every size.
float accum_scale(uint32_t spatial_radius, uint32_t temporal_radius);

// Reference patches whose corner lies in some `span` consecutive positions
// of a frame `side` pixels long: corners every 4 pixels from 0, the last
// moved onto side - 8.
uint32_t refs_in_span(uint32_t side, uint32_t span);

// The most additions one pass makes into one pixel of one slot, as stated
// beside accum_scale: `reach` the largest vector component of the pass's
// fields for the slot's frame, `members` what a group puts in one slot.
uint64_t accum_pass_additions(uint32_t width, uint32_t height, uint32_t spatial_radius,
                              uint32_t refine, uint32_t reach, uint32_t members);

// The most additions a slot's pixel gets over the passes that add into it
// while it holds one frame: the centre pass (no vectors, 8 members) and the
// passes whose centres lie d = 1 .. 2r frames away on either side, each with
// `reach[d - 1]` the largest vector component of its field for a frame d away
// and `members` (8 / grid_frames) a group's members there. `reach` holds 2r
// entries; r = reach.size() / 2.
uint64_t accum_slot_additions(uint32_t width, uint32_t height, uint32_t spatial_radius,
                              uint32_t refine, std::span<const uint32_t> reach, uint32_t members);

// Whether `additions` contributions of at most 5 `scale` each keep every
// sum within a 32-bit int: the pair's and the packed word's range.
bool accum_fits_32_bits(uint64_t additions, float scale);

// Entries of `accum` per pixel: stored_ch in the pair and wide layouts,
// stored_ch - 1 packed.
uint32_t accum_values(uint32_t stored_ch, AccumLayout layout);
// Bytes of one `accum` entry (4, 8 wide) and of one `wsum` entry (4 in the
// pair, 8 in the others).
uint32_t accum_entry_bytes(AccumLayout layout);
uint32_t wsum_entry_bytes(AccumLayout layout);
// Their element types: int, or uint64_t words.
gpu::ElemType accum_elem(AccumLayout layout);
gpu::ElemType wsum_elem(AccumLayout layout);

// The fixed-point conversions both layouts share.
inline constexpr std::string_view kFixedPointSource = R"(
// clamp(v, -5, 5) x s to the nearest int, ties to even.
int to_fixed(float v, float s) {
  return int(roundEven(clamp(v, -5.0f, 5.0f) * s));
}

// clamp(w, 0, 1) x s x 5 to the nearest int, ties to even.
int to_fixed_weight(float w, float s) {
  return int(roundEven((clamp(w, 0.0f, 1.0f) * s) * 5.0f));
}
)";

// scatter_pixel into the pair layout.
inline constexpr std::string_view kScatterPairSource = R"(
// Adds value x w to channel `channel` of the pixel whose index among the
// accumulators' pixels is q (slot x PIXELS + the pixel's own index) and, when
// add_weight, w to its wsum.
void scatter_pixel(float value, float w, uint q, bool add_weight, uint channel, float scale) {
  ATOMIC_ADD(accum, q * STORED_CH + channel, to_fixed(w * value, scale));
  if (add_weight) {
    ATOMIC_ADD(wsum, q, to_fixed_weight(w, scale));
  }
}
)";

// scatter_pixel into the packed layout.
inline constexpr std::string_view kScatterPackedSource = R"(
// The 64-bit word that adds `value` to the high field and `weight` (0 or
// more) to the low one: value x 2^32 + weight, modulo 2^64.
uint64_t pack_fixed(int value, int weight) {
  return (uint64_t(uint(value)) << 32) | uint64_t(uint(weight));
}

// As the pair's scatter_pixel: channel 0's value goes with the weight (when
// add_weight) in one add to the pixel's packed word; another channel's
// value goes to its own entry of accum, and a weight asked for with it
// (collab_fused asks with channel 0 only) to the word with no value.
void scatter_pixel(float value, float w, uint q, bool add_weight, uint channel, float scale) {
  int v = to_fixed(w * value, scale);
  int wt = add_weight ? to_fixed_weight(w, scale) : 0;
  if (channel != 0u) {
    ATOMIC_ADD(accum, q * ACCUM_VALUES + channel - 1u, v);
  }
  if (channel == 0u || add_weight) {
    ATOMIC_ADD(wsum, q, pack_fixed(channel == 0u ? v : 0, wt));
  }
}
)";

// scatter_pixel into the wide layout.
inline constexpr std::string_view kScatterWideSource = R"(
// As the pair's scatter_pixel, in 64-bit words: the value sign-extended, so
// the word's sum is the value sum in two's complement.
void scatter_pixel(float value, float w, uint q, bool add_weight, uint channel, float scale) {
  ATOMIC_ADD(accum, q * STORED_CH + channel, uint64_t(int64_t(to_fixed(w * value, scale))));
  if (add_weight) {
    ATOMIC_ADD(wsum, q, uint64_t(uint(to_fixed_weight(w, scale))));
  }
}
)";

// scatter_patch and the window's taps, after a layout's scatter_pixel.
inline constexpr std::string_view kScatterPatchSource = R"(
// The index among the accumulators' pixels of pixel (x + column, y + row) of
// slot `slot`.
uint scatter_index(uint x, uint y, uint row, uint column, uint slot) {
  uint p = (y + row) * WIDTH + x + column;
  return slot * PIXELS + p;
}

// Adds value x weight, windowed by kaiser[row] x kaiser[column], to channel
// `channel` of pixel (x + column, y + row) of slot `slot`, element = 8 row +
// column; when add_weight, adds the windowed weight to the pixel's weight.
// The caller keeps the patch inside the frame and the slot inside the ring.
void scatter_patch(float value, float weight, uint x, uint y, uint element, bool add_weight,
                   uint channel, uint slot, float scale) {
  uint row = element / 8u;
  uint column = element % 8u;
  float w = weight * (kaiser[row] * kaiser[column]);
  scatter_pixel(value, w, scatter_index(x, y, row, column, slot), add_weight, channel, scale);
}

// The window's taps of this lane's column in each row of a patch, taps[r] =
// kaiser[r] x kaiser[lane], the product scatter_patch forms: read once where
// a patch's scatter would read the window twice a pixel.
void window_taps(uint lane, ARRAY_PARAM(float, taps, 8)) {
  float column = kaiser[lane];
  UNROLL for (uint r = 0u; r < 8u; ++r) {
    taps[r] = kaiser[r] * column;
  }
}
)";

// The aggregation includes of a layout: the conversions, its scatter_pixel,
// then scatter_patch.
inline std::array<std::string_view, 3> aggregate_sources(AccumLayout layout) {
  const std::string_view scatter = layout == AccumLayout::Packed ? kScatterPackedSource
                                   : layout == AccumLayout::Wide ? kScatterWideSource
                                                                 : kScatterPairSource;
  return {kFixedPointSource, scatter, kScatterPatchSource};
}

}  // namespace lumivex::core::kernels::collab
