// Dialect source of the rules nlm_temporal_noise_stats keeps in every form:
// the match a block's matched record names, what a pixel and its partner
// give, the gradients of the mean level over a 2 x 2 square and a quadrant's
// texture word. Needs the kernel's constants (WIDTH, HEIGHT, MATCHED_RECORD,
// MATCH_SHIFT, LUMA_FIELDS), kPixelSource, kFrameAccessSource and
// kNoiseLaneSource before it, and the kernel's buffers `input` and `matches`
// and scalars `slot_new`, `slot_prev`.
//
// Owns: kStatsRulesSource. Depends on: nothing. Thread safety: a constant.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::noise {

inline constexpr std::string_view kStatsRulesSource = R"(
// The match block `block`'s record names: shift (sx, sy) of the frame in
// `slot`, the older frame's unless the record names the block's own.
void named_match(uint block, INOUT(int) sx, INOUT(int) sy, INOUT(uint) slot) {
  uint match = block * MATCHED_RECORD + MATCH_SHIFT;
  sx = int(matches[match]);
  sy = int(matches[match + 1u]);
  slot = slot_prev;
  if (matches[match + 2u] == 1.0f) {
    slot = slot_new;
  }
}

// Pixel (x, y) of the newest frame against its partner at (x + sx, y + sy)
// of the frame in `slot`, read clamped: their difference, the newer value's
// lane 0 and the pair's mean level of lane 0. A pixel past the frame leaves
// the neutral values the caller gave.
void pixel_pair(uint x, uint y, int sx, int sy, uint slot, INOUT(PIX) d, INOUT(float) level,
                INOUT(float) mean) {
  if (x < WIDTH && y < HEIGHT) {
    PIX pix_new = read_line(input, x, y, slot_new);
    PIX pix_prev = read_clamped_line(input, int(x) + sx, int(y) + sy, slot);
    PRECISE PIX diff = pix_new - pix_prev;
    PRECISE float pair_mean = 0.5f * (LANE(pix_new, 0) + LANE(pix_prev, 0));
    d = diff;
    level = LANE(pix_new, 0);
    mean = pair_mean;
  }
}

#if LUMA_FIELDS
// The gradients of the mean level over the square a b / c e.
float gradient_x(float a, float b, float c, float e) {
  PRECISE float g = 0.5f * ((b + e) - (a + c));
  return g;
}

float gradient_y(float a, float b, float c, float e) {
  PRECISE float g = 0.5f * ((c + e) - (a + b));
  return g;
}

// Quadrant q's texture word: its step sum / 24 for a quadrant wholly inside
// the frame whose partners at (sx, sy) lie inside it too, else 3.0e38.
float texture_word(uint q, uint x0, uint y0, uint bw, uint bh, int sx, int sy, float steps) {
  int qx = int(x0 + 8u * (q % 2u)) + sx;
  int qy = int(y0 + 8u * (q / 2u)) + sy;
  bool partners = qx >= 0 && qx + 8 <= int(WIDTH) && qy >= 0 && qy + 8 <= int(HEIGHT);
  bool full = bw >= 8u * (q % 2u + 1u) && bh >= 8u * (q / 2u + 1u) && partners;
  float word = 3.0e38f;
  if (full) {
    word = steps / 24.0f;
  }
  return word;
}
#endif
)";

}  // namespace lumivex::core::kernels::noise
