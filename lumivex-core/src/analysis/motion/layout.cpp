/*
 * Computes block grids, pyramid level sizes and the byte positions of the motion buffers. The two
 * factories fix a grid, the stride methods turn its block count into aligned distances, and the
 * offset functions multiply those by an index. Pyramid offsets are summed level by level from the
 * same plane stride, so a plane's position and the total size always agree. Whoever allocates and
 * whoever binds must pass the same alignment and slot count.
 */
#include "analysis/motion/layout.hpp"

#include <algorithm>

#include "lumivex/checked_size.hpp"

namespace lumivex::core::analysis::motion {
namespace {

// The confidence grid of streams without motion compensation.
constexpr uint32_t kConfidenceBlksize = 16;
constexpr uint32_t kConfidenceStep = 8;

// Rounds up so that a partial step at the edge still gets a block: 1921 pixels at step 8 give 241.
// Zero pixels still give 1.
uint32_t grid_side(uint32_t pixels, uint32_t step) {
  return std::max<uint32_t>(ceil_div(pixels, step), 1);
}

// Floats between two planes of one level.
uint64_t plane_stride(LevelDims dims, uint64_t alignment) {
  // The alignment is in bytes and the stride in floats. At 256 bytes planes are padded to
  // multiples of 64 floats, so 100x50 = 5000 becomes 5056.
  const uint64_t a4 = std::max<uint64_t>(ceil_div(alignment, 4u), 1);
  return round_up(uint64_t{dims.width} * dims.height, a4);
}

}  // namespace

MotionCtx MotionCtx::for_search(const settings::MotionSearch& search, uint32_t width,
                                uint32_t height, uint64_t alignment) {
  const uint32_t step = search.step();
  return MotionCtx{.alignment = alignment,
                   .blksize = search.blksize,
                   .step = step,
                   .search_radius = search.search_radius,
                   .pyramid_levels = search.pyramid_levels,
                   .blocks_x = grid_side(width, step),
                   .blocks_y = grid_side(height, step)};
}

MotionCtx MotionCtx::for_confidence(uint32_t width, uint32_t height, uint64_t alignment,
                                    uint32_t reach) {
  return MotionCtx{.alignment = alignment,
                   .blksize = kConfidenceBlksize,
                   .step = kConfidenceStep,
                   .search_radius = reach,
                   .pyramid_levels = 1,
                   .blocks_x = grid_side(width, kConfidenceStep),
                   .blocks_y = grid_side(height, kConfidenceStep)};
}

// Each block takes two 32-bit words. A grid of 240x135 has 32400 blocks or 259200 bytes, which
// alignment 256 pads to 259328.
uint64_t MotionCtx::mv_field_stride() const { return round_up(blocks() * 8, alignment); }
uint64_t MotionCtx::confidence_stride() const { return round_up(blocks() * 4, alignment); }
// Counted in 32-bit words, not bytes; with a power-of-two alignment the division leaves no
// remainder.
uint64_t MotionCtx::pair_direction_stride() const { return mv_field_stride() / 4; }
uint64_t MotionCtx::pair_slot_stride() const { return 2 * pair_direction_stride(); }

uint32_t inner_blocks(uint32_t pixels, const MotionCtx& ctx, uint32_t blocks) {
  // Too small a frame would wrap the unsigned subtraction below, and a step of 0 would divide by
  // zero.
  if (pixels < ctx.blksize || ctx.step == 0) return 1;
  // For 1920 pixels, blocks of 16 and step 8 this is 1904 / 8 + 1 = 239 of 240 blocks; the last
  // starts at 1912 and would end at 1928.
  return std::clamp<uint32_t>((pixels - ctx.blksize) / ctx.step + 1, 1,
                              std::max<uint32_t>(blocks, 1));
}

uint64_t mv_field_byte_offset(const MotionCtx& ctx, uint32_t k) {
  return k * ctx.mv_field_stride();
}

uint64_t confidence_byte_offset(const MotionCtx& ctx, uint32_t k) {
  return k * ctx.confidence_stride();
}

uint64_t pair_byte_offset(const MotionCtx& ctx, uint32_t p, uint32_t dir) {
  // The two directions of a slot lie side by side: slot 3, direction 1 starts 7 field strides in.
  return (2 * uint64_t{p} + dir) * ctx.mv_field_stride();
}

uint32_t pair_slot_of(uint64_t frame, uint32_t temporal_radius) {
  // Radius 0 has no pairs and would make the modulus 0. With radius 2, frame 9 closes slot 1.
  if (temporal_radius == 0) return 0;
  return static_cast<uint32_t>(frame % (2 * uint64_t{temporal_radius}));
}

LevelDims level_dims(uint32_t width, uint32_t height, uint32_t level) {
  LevelDims d{.width = width, .height = height};
  for (uint32_t l = 0; l < level; ++l) {
    // Halving 5x3 gives 2x1, then 1x1, where it stays.
    d.width = std::max<uint32_t>(d.width / 2, 1);
    d.height = std::max<uint32_t>(d.height / 2, 1);
  }
  return d;
}

uint64_t pyramid_slot_byte_offset(uint32_t width, uint32_t height, uint32_t slots, uint32_t level,
                                  uint32_t slot, uint64_t alignment) {
  uint64_t floats = 0;
  for (uint32_t l = 0; l < level; ++l) {
    floats += uint64_t{slots} * plane_stride(level_dims(width, height, l), alignment);
  }
  floats += uint64_t{slot} * plane_stride(level_dims(width, height, level), alignment);
  return 4 * floats;
}

uint64_t pyramid_bytes(uint32_t width, uint32_t height, uint32_t slots, uint32_t levels,
                       uint64_t alignment) {
  // Slot 0 of the level after the last begins where the last plane ends, so its offset is the
  // total size.
  return pyramid_slot_byte_offset(width, height, slots, levels, 0, alignment);
}

}  // namespace lumivex::core::analysis::motion
