// CPU references of the motion kernels, written from their definitions: the
// same taps, clamps, sums in the same order and the same tie rules, so a
// device result equals its reference bit for bit.
//
// Owns: the reference functions and their small value types. Depends on:
// the standard library only. Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <vector>

namespace lumivex::test::kernels::motion {

// Lane 0 of every pixel of slot `slot` of a ring of pixel vectors of `lanes`
// floats (interleaved).
std::vector<float> extract_luma(const std::vector<float>& ring, uint32_t lanes, uint32_t width,
                                uint32_t height, uint32_t slot);

// One pyramid level: each element the 2x2 mean of the source, an odd last
// column or row repeating its even tap.
std::vector<float> downscale(const std::vector<float>& src, uint32_t sw, uint32_t sh, uint32_t dw,
                             uint32_t dh);

// Slot `slot` of `src` warped through the field (integer vectors per block of
// `step`, blocks_x x blocks_y, a pixel past the inner_x inner columns and
// inner_y inner rows moving by the nearest inner block) into the same
// shape; lanes interleaved.
std::vector<float> warp(const std::vector<float>& src, uint32_t lanes, uint32_t width,
                        uint32_t height, uint32_t slot, const std::vector<int32_t>& field,
                        uint32_t step, uint32_t blocks_x, uint32_t inner_x, uint32_t inner_y);

struct ChainGeometry {
  bool forward = true;
  uint32_t steps = 0;
  uint32_t pair_slots = 1;
  uint32_t dir_len = 0;
  uint32_t slot_len = 0;
  uint32_t step = 1;
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t blocks_x = 1;
  uint32_t blocks_y = 1;
};

// The composed field of every block.
std::vector<int32_t> chain_compose(const std::vector<int32_t>& pair_ring, const ChainGeometry& g,
                                   uint32_t start_pair_slot);

// Coarse search of one level, written into a fine field of
// fine_blocks_x x fine_blocks_y blocks.
struct CoarseGeometry {
  uint32_t level_width = 1, level_height = 1, blksize = 2, step = 1, search_radius = 1,
           level_scale = 1, fine_blocks_x = 1, fine_blocks_y = 1, fine_step = 1;
};
std::vector<int32_t> block_match_coarse(const std::vector<float>& centre,
                                        const std::vector<float>& neighbour,
                                        const CoarseGeometry& g);

// Fine search around each block's seed (the field's vector when use_seed is
// 1), and with still_window around zero too, whose winner is taken unless
// the seed's sum is lower by more than still_margin x the noise floor;
// `field` is updated, `confidence` written when asked.
struct FineGeometry {
  uint32_t width = 1, height = 1, blksize = 1, step = 1, search_radius = 0, blocks_x = 1,
           blocks_y = 1;
  bool still_window = false;
  float still_margin = 0.0f;
};
void block_match_fine(const std::vector<float>& centre, const std::vector<float>& neighbour,
                      const FineGeometry& g, uint32_t use_seed, float sad_noise_floor, float thsad,
                      bool write_confidence, std::vector<int32_t>& field,
                      std::vector<float>& confidence);

// The confidence of a winning sum.
float block_confidence(float best, float sad_noise_floor, float thsad);

}  // namespace lumivex::test::kernels::motion
