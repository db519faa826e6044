// The one body of the two fused pair-window kernels,
// nlm_fused_pair_accumulate_window and nlm_fused_pair_accumulate_window_ref.
// USE_REFERENCE (bool) picks the ring the patch distances are measured on:
// `input`, or the guide ring `reference`; the averaged partner values always
// come from `input`. USE_CONFIDENCE (bool) builds the scaling of both weights
// by the motion confidence of the pixel's block; without it conf_fwd and
// conf_bwd are bound but never read.
//
// One invocation owns pixel p = (x, y) = (group x BLOCK_X + tx, group y
// BLOCK_Y + ty) of the centre frame (slot frame_t). For every offset q of the
// (2 SEARCH_RADIUS + 1)^2 search window, (0, 0) included, it compares the patch around
// p with the patch around p + q of slot frame_fwd and with the patch around
// p - q of slot frame_bwd (translated, not mirrored), turns both distances
// into Welsch weights and adds both weighted partners into private sums. At
// the end it adds the sums into accum and weight_sum and raises max_weight,
// once per pixel.
// Shared memory: centre_tile holds the centre frame over the block widened by
// PATCH_RADIUS on every side (TILE_W x TILE_H pixel vectors, clamped reads),
// loaded once; only this region is ever read, so the tile is no wider.
// dist_fwd_tile and dist_bwd_tile hold, for the current offset, the scaled
// squared distance of every tile position to its forward candidate (moved by
// q in frame_fwd) and its backward candidate (moved by -q in frame_bwd).
// Per offset: all threads fill both tiles, a barrier, in-frame threads sum
// their patch from them, a barrier before the next offset overwrites them.
// Threads outside the frame never return early: they help fill the tiles and
// pass every barrier, and only skip the sums and the write-out.
// The offset loop is unrolled in the text: one call of visit_pair_offset per
// offset, rows from the top, left to right, q = (0, 0) included, with q as
// constants; each call is kept or dropped by the preprocessor on SEARCH_SPAN
// (the search radius as an int, since GLSL's preprocessor cannot compare
// unsigned literals), so one text serves every radius up to
// kFusedMaxSearchRadius.
// Before it runs: the workgroup shape is (BLOCK_X, BLOCK_Y, 1) and the grid
// covers the frame; frame_t, frame_fwd and frame_bwd are slots of the rings;
// with USE_CONFIDENCE both confidence bindings hold BLOCKS_X x BLOCKS_Y values.
//
// Owns: the dialect text. Depends on: helpers.hpp (kPixelSource,
// kFrameAccessSource, kDistanceSource, kWeightSource come first) and
// fused_single_window_source.hpp (kFusedMaxSearchRadius). Thread safety:
// built once, then read-only.
#pragma once

#include <string_view>

namespace lumivex::core::nlmeans::kernels {

// The unrolled body text, built on first use.
std::string_view fused_pair_window_body();

}  // namespace lumivex::core::nlmeans::kernels
