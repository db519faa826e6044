// Where the noise measurements of one ring slot live: the 32 x 8 block grid of
// the spatial residual sums with each block's interior, and the 16 x 16 block
// grid of the temporal statistics with the layouts of its two records and
// their per-slot regions. Sizes and strides are 64-bit, so no frame size
// wraps them.
//
// Owns: SpatialGrid, TemporalGrid, MatchedGrid and the region arithmetic.
// Depends on: the standard library, lumivex/checked_size.hpp and the noise
// kernels' record layouts (kernels/noise/record_layouts.hpp), which these
// grids read through rather than repeat. Thread safety: plain values
// and pure functions.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernels/noise/record_layouts.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::analysis::noise {

// Unsigned a - b, 0 when b > a.
constexpr uint32_t saturating_sub(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// The 32 x 8 blocks of the block noise kernel. Block (bx, by) has index
// by x blocks_x + bx and the record of 4 floats at 4 x index.
struct SpatialGrid {
  static constexpr uint32_t kBlockX = 32;
  static constexpr uint32_t kBlockY = 8;
  static constexpr uint32_t kRecordFloats = kernels::noise::kPartialRecordFloats;

  uint32_t width = 0;
  uint32_t height = 0;

  uint32_t blocks_x() const { return ceil_div(width, kBlockX); }
  uint32_t blocks_y() const { return ceil_div(height, kBlockY); }
  uint64_t blocks() const { return uint64_t{blocks_x()} * blocks_y(); }
  uint64_t region_floats() const { return blocks() * kRecordFloats; }
  uint64_t region_bytes() const { return region_floats() * sizeof(float); }
  uint64_t region_stride(uint64_t alignment) const { return round_up(region_bytes(), alignment); }

  // Pixels of block (bx, by) with a residual: columns [max(32 bx, 1),
  // min(32 bx + 32, width - 1)) by rows [max(8 by, 1), min(8 by + 8,
  // height - 1)); 0 when either range is empty.
  uint32_t interior_count(uint32_t bx, uint32_t by) const;
};

// The 16 x 16 blocks of the temporal statistics. A record holds
// 2 x stored_ch + 37 floats: per lane the sum of d and of d^2, the lane-0 lag
// sum, then four quadrant groups of nine words (group q at 2 x stored_ch + 1 +
// 9q).
struct TemporalGrid {
  static constexpr uint32_t kBlock = 16;
  static constexpr uint32_t kQuadrantWords = kernels::noise::TemporalRecord::kQuadrantWords;

  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stored_ch = 1;

  uint32_t blocks_x() const { return ceil_div(width, kBlock); }
  uint32_t blocks_y() const { return ceil_div(height, kBlock); }
  uint64_t blocks() const { return uint64_t{blocks_x()} * blocks_y(); }
  kernels::noise::TemporalRecord layout() const { return {.stored_ch = stored_ch}; }
  uint32_t record_len() const { return layout().record_len(); }
  uint32_t group_start(uint32_t q) const { return layout().group_start(q); }
  uint64_t region_words() const { return blocks() * record_len(); }
  uint64_t region_bytes() const { return region_words() * sizeof(float); }
  uint64_t region_stride(uint64_t alignment) const { return round_up(region_bytes(), alignment); }

  // In-frame extent of block (bx, by): min(16, width - 16 bx) by
  // min(16, height - 16 by), 0 past the frame.
  uint32_t block_width(uint32_t bx) const {
    return std::min(kBlock, saturating_sub(width, kBlock * bx));
  }
  uint32_t block_height(uint32_t by) const {
    return std::min(kBlock, saturating_sub(height, kBlock * by));
  }
};

// The records of the matched temporal statistics, on the same 16 x 16 blocks:
// 3 x stored_ch + 35 floats each, the difference measured against each
// block's match (in the older frame, or elsewhere in its own) at the shift
// the record ends with. Per lane the sums of d and d^2 over the measured
// samples of the odd rows (rows counted from the block's first) and their
// count; the lane-0 lag sum and its pairs; the lane-0 sum of d over every
// row's measured samples and its count; the clipped samples; the odd rows'
// sum of every lane's square, measured or not, and its count; four quadrant
// groups of six lane-0 words over the odd rows (sums of d, d^2 and the newer
// value, its minimum and maximum, the count); the shift, its frame and its
// score over the even rows and columns.
struct MatchedGrid {
  TemporalGrid blocks;
  // The block rows measured: 0, row_step, 2 row_step, ... (the kernel's
  // row_step); the records of the other rows are not written.
  uint32_t row_step = 1;

  static constexpr uint32_t kQuadrantWords = kernels::noise::MatchedRecord::kQuadrantWords;

  kernels::noise::MatchedRecord layout() const { return {.stored_ch = blocks.stored_ch}; }
  uint32_t record_len() const { return layout().record_len(); }
  uint32_t square_word(uint32_t lane) const { return layout().square_word(lane); }
  uint32_t count_word(uint32_t lane) const { return layout().count_word(lane); }
  uint32_t lag_word() const { return layout().lag_word(); }
  uint32_t pairs_word() const { return layout().pairs_word(); }
  uint32_t mean_word() const { return layout().mean_word(); }
  uint32_t mean_count_word() const { return layout().mean_count_word(); }
  uint32_t clipped_word() const { return layout().clipped_word(); }
  uint32_t whole_square_word() const { return layout().whole_square_word(); }
  uint32_t whole_count_word() const { return layout().whole_count_word(); }
  uint32_t quadrant_start(uint32_t q) const { return layout().quadrant_start(q); }
  uint32_t shift_word() const { return layout().shift_word(); }  // sx, then sy
  // 1: the block's own frame; 2: a shift standing in for the edge's winner.
  uint32_t source_word() const { return layout().source_word(); }
  uint32_t score_word() const { return layout().score_word(); }
  uint64_t region_words() const { return blocks.blocks() * record_len(); }
  uint64_t region_bytes() const { return region_words() * sizeof(float); }
  uint64_t region_stride(uint64_t alignment) const { return round_up(region_bytes(), alignment); }
  uint64_t measured_blocks() const {
    return uint64_t{blocks.blocks_x()} * ceil_div(blocks.blocks_y(), row_step == 0 ? 1 : row_step);
  }
};

// The row step of the matched statistics of a reading that needs the
// frame's level alone (the centre's weight of the fast NL-means variant):
// the largest that still measures at least kSampledRows block rows and
// kSampledBlocks blocks, so the rows spread over the whole height and the
// median keeps enough blocks (its deviation grows as one over the root of
// their number: 0.6 percent of the level for 256 blocks of 16 x 16). 3 at
// 640x360, 9 at 1920x1080, 1 (every row) at 320x180 and below.
inline constexpr uint32_t kSampledRows = 8;
inline constexpr uint64_t kSampledBlocks = 256;
inline uint32_t sampled_row_step(const TemporalGrid& grid) {
  uint32_t step = 1;
  for (;;) {
    const uint32_t rows = ceil_div(grid.blocks_y(), step + 1);
    if (rows < kSampledRows || uint64_t{rows} * grid.blocks_x() < kSampledBlocks) return step;
    ++step;
  }
}

// In-frame extent of quadrant q (0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right) of a block with bw x bh in-frame pixels.
constexpr uint32_t quadrant_width(uint32_t bw, uint32_t q) {
  return std::min<uint32_t>(8, saturating_sub(bw, 8 * (q % 2)));
}
constexpr uint32_t quadrant_height(uint32_t bh, uint32_t q) {
  return std::min<uint32_t>(8, saturating_sub(bh, 8 * (q / 2)));
}

}  // namespace lumivex::core::analysis::noise
