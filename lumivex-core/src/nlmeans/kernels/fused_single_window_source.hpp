// The one body of the two fused single-window kernels, nlm_fused_single_window
// and nlm_fused_single_window_ref. USE_REFERENCE (bool) picks the buffer the
// patch distances are measured on: input_frames, or the guide ring
// `reference`; the averaged values always come from input_frames.
//
// One invocation denoises pixel (x, y) = (group x BLOCK_X + tx, group y
// BLOCK_Y + ty) of slot frame_t against its own search window, the zero
// offset included: it has distance 0 and weight 1, so the pixel itself always
// holds a weight of 1 and a pixel whose every neighbour differs strongly keeps
// its value (the finish then adds the self weight on top).
// Shared memory: centre_tile holds the block widened by PATCH_RADIUS on every
// side (HALO_W x HALO_H pixel vectors of the distance frame, clamped reads),
// loaded once; dist_tile holds, for the current offset q, the scaled squared
// distance of every halo position to the position moved by q. Per offset all
// threads fill dist_tile, a barrier, then in-frame threads sum their patch from
// it and add the weighted candidate (clamped read at (x, y) + q) to private
// sums, then a barrier before the next offset overwrites the tile. Threads
// outside the frame never return early: they help fill the tiles and pass
// every barrier, and only skip the sums and the write-out. At the end each
// in-frame thread adds its sums to accum and weight_sum and raises max_weight.
// Before it runs: the workgroup shape is (BLOCK_X, BLOCK_Y, 1), the
// accumulators were cleared for the pass, spatial_offset_lut holds WINDOW^2
// entries.
//
// The offset loop is unrolled in the text: one call of visit_offset per
// offset, rows from the top, left to right, with q and its table index as
// constants, and visit_centre (no tile, no barrier) in the zero offset's place; each call is kept
// or dropped by the preprocessor on SEARCH_SPAN (the search radius as an int, since GLSL's
// preprocessor cannot compare unsigned literals), so one text serves every radius up to
// kFusedMaxSearchRadius.
//
// Owns: the dialect text. Depends on: helpers.hpp (kPixelSource,
// kFrameAccessSource, kDistanceSource, kWeightSource come first). Thread
// safety: built once, then read-only.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumivex::core::nlmeans::kernels {

inline constexpr uint32_t kFusedMaxSearchRadius = 8;

// The body text.
std::string_view fused_single_window_body();

}  // namespace lumivex::core::nlmeans::kernels
