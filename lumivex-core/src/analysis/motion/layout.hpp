// The motion geometry of an NL-means stream and the byte layout of every
// motion buffer: vector and confidence fields, the level-major luma pyramid
// and the pair ring, each region starting on the device's storage-buffer
// offset alignment so that passes bind regions in place.
//
// Owns: MotionCtx, LevelDims and the pure layout functions. Depends on: the
// public motion settings only. Thread safety: values and pure functions.
#pragma once

#include <cstdint>

#include "lumivex/core/motion_settings.hpp"

namespace lumivex::core::analysis::motion {

// Block (i, j) has index j x blocks_x + i and origin (i x step, j x step);
// the block of a pixel (x, y) is (min(x / step, blocks_x - 1),
// min(y / step, blocks_y - 1)).
struct MotionCtx {
  uint64_t alignment = 1;  // storage-buffer offset alignment in bytes, >= 1
  uint32_t blksize = 16;
  uint32_t step = 8;
  uint32_t search_radius = 0;
  uint32_t pyramid_levels = 1;
  uint32_t blocks_x = 1;
  uint32_t blocks_y = 1;

  // The grid of block matching with the given settings: blocks_x =
  // max(ceil(width / step), 1), likewise blocks_y.
  static MotionCtx for_search(const settings::MotionSearch& search, uint32_t width, uint32_t height,
                              uint64_t alignment);
  // The fixed confidence grid: blocks of 16 every 8 pixels, one level, each
  // block's match searched up to `reach` pixels either way (the main pass's
  // search radius, the reach of the candidates the confidence scales).
  static MotionCtx for_confidence(uint32_t width, uint32_t height, uint64_t alignment,
                                  uint32_t reach);

  uint64_t blocks() const { return uint64_t{blocks_x} * blocks_y; }
  // 32-bit words of one vector field: an (x, y) pair per block.
  uint64_t field_words() const { return 2 * blocks(); }
  // Bytes between two vector fields (S_v) and two confidence fields (S_c).
  uint64_t mv_field_stride() const;
  uint64_t confidence_stride() const;
  // Words from a pair slot's start to its direction 1, floor(S_v / 4), and
  // from one pair slot to the next, twice that. Exact: the records that hold
  // them in 32 bits refuse a grid whose strides do not fit (compose_info).
  uint64_t pair_direction_stride() const;
  uint64_t pair_slot_stride() const;

  friend bool operator==(const MotionCtx&, const MotionCtx&) = default;
};

// The blocks of one axis of a grid that lie wholly inside `pixels`: those
// whose origin i x step is at most pixels - blksize, at least 1 (the first
// block, when even it reaches past the edge) and at most `blocks`. A block
// past them holds clamped copies of the edge, which differ between two frames
// of a moving picture even at the true vector.
uint32_t inner_blocks(uint32_t pixels, const MotionCtx& ctx, uint32_t blocks);

// Byte offsets of vector field k and confidence field k.
uint64_t mv_field_byte_offset(const MotionCtx& ctx, uint32_t k);
uint64_t confidence_byte_offset(const MotionCtx& ctx, uint32_t k);

// Byte offset of direction `dir` (0 older to newer, 1 back) of pair slot p.
uint64_t pair_byte_offset(const MotionCtx& ctx, uint32_t p, uint32_t dir);

// The pair slot of the adjacent pair that frame number `frame` (counted from
// the last reset, repeats included) closes: frame mod 2r, in 64 bits.
uint32_t pair_slot_of(uint64_t frame, uint32_t temporal_radius);

struct LevelDims {
  uint32_t width = 1;
  uint32_t height = 1;
  friend bool operator==(const LevelDims&, const LevelDims&) = default;
};

// Both sides halved once per level, rounding down, never below 1.
LevelDims level_dims(uint32_t width, uint32_t height, uint32_t level);

// Byte offset of plane (level, slot) of a level-major pyramid of `slots`
// slots: all slots of level 0, then of level 1, ...; each plane padded to a
// multiple of max(ceil(alignment / 4), 1) floats.
uint64_t pyramid_slot_byte_offset(uint32_t width, uint32_t height, uint32_t slots, uint32_t level,
                                  uint32_t slot, uint64_t alignment);

// Bytes of a whole pyramid of `levels` levels.
uint64_t pyramid_bytes(uint32_t width, uint32_t height, uint32_t slots, uint32_t levels,
                       uint64_t alignment);

}  // namespace lumivex::core::analysis::motion
