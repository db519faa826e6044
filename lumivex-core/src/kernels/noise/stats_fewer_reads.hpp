// The fewer-reads form of nlm_temporal_noise_stats: a group of eight lanes
// per 16 x 16 block, each pixel read once into a lane's registers, the sums
// made by shuffles in the direct form's order instead of in shared memory
// behind barriers. The same records as the direct form, bit for bit.
//
// Owns: kStatsFewerReadsBody. Depends on: nothing. Thread safety: a constant.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::noise {

// Lanes and blocks: the workgroup is 64 units (local_unit()), GROUP_BLOCKS
// groups of eight; group g takes block (GROUP_BLOCKS group x + g, group y)
// of the BLOCKS_X columns, and a group past the last column does nothing.
// Lane l of a group holds columns tx = l and l + 8 (half h = tx / 8) of
// every row ty of the block: at 2 ty + h of its arrays the pixel's
// difference d from its partner (at the block's match, read clamped), and
// with LUMA_FIELDS its level and mean level; a pixel past the frame holds
// the direct form's neutral values.
//
// Base section: every lane adds each of the TERMS words over the pixels in
// row order (ty x 16 + tx), taking each pixel's term from its lane by a
// shuffle, as the direct form's thread 0 adds them; the lag product takes
// the right neighbour's d0 from the next lane (from lane 0 of the right half
// at tx = 7).
//
// Quadrant section (LUMA_FIELDS), quadrant q = 2 (ty / 8) + h: a lane adds
// its column's 8 rows of the quadrant in the direct form's halving steps over
// rows (strides 32, 16, 8: rows r and r + 4, r + 2, r + 1), then the group
// takes the column steps (4, 2, 1) by exchanges with lane l xor 4, 2, 1, the
// lower element first, so lane 0 holds each sum (and minimum, maximum) of
// the direct form bit for bit. Gradients take the right neighbour from the
// next lane and the lower from the lane's next row. The 2 x 2 cells' means
// are made in the even lanes (lane 2 c for cell c of the half), their steps
// take the right cell from lane l + 2, and the texture sums follow the
// direct form's steps the same way (cell rows in a lane, strides 8 and 4;
// cell columns by xor 4 and 2). Lane l writes the words whose index is l
// modulo 8.
//
// Before it runs: the workgroup is (64, 1, 1) in whole groups of eight lanes,
// the grid covers the BLOCKS_X x ceil(HEIGHT / 16) blocks in groups of
// GROUP_BLOCKS, both slots hold frames, and the view is the region.
inline constexpr std::string_view kStatsFewerReadsBody = R"(
#if LUMA_FIELDS
// The group's sum of the 8 x 8 values v of a quadrant (v[r] row r of this
// lane's column), in the direct form's halving steps, in every lane.
float quadrant_sum(float v0, float v1, float v2, float v3, float v4, float v5, float v6,
                   float v7) {
  PRECISE float a = v0 + v4;
  PRECISE float b = v1 + v5;
  PRECISE float c = v2 + v6;
  PRECISE float d = v3 + v7;
  a = a + c;
  b = b + d;
  a = a + b;
  a = a + shuffle8_xor(a, 4u);
  a = a + shuffle8_xor(a, 2u);
  a = a + shuffle8_xor(a, 1u);
  return shuffle8(a, 0u);
}

// The same for the minimum (lowest) or the maximum.
float extreme(bool lowest, float a, float b) { return lowest ? min(a, b) : max(a, b); }

float quadrant_extreme(bool lowest, float v0, float v1, float v2, float v3, float v4, float v5,
                       float v6, float v7) {
  float a = extreme(lowest, extreme(lowest, extreme(lowest, v0, v4), extreme(lowest, v2, v6)),
                    extreme(lowest, extreme(lowest, v1, v5), extreme(lowest, v3, v7)));
  a = extreme(lowest, a, shuffle8_xor(a, 4u));
  a = extreme(lowest, a, shuffle8_xor(a, 2u));
  a = extreme(lowest, a, shuffle8_xor(a, 1u));
  return shuffle8(a, 0u);
}
#endif

void kernel_main() {
  uint lane = lane8();
  uint bx = group_block_x();
  uint by = gl_WorkGroupID.y;
  if (bx < BLOCKS_X) {
    uint x0 = bx * BLOCK;
    uint y0 = by * BLOCK;
    uint bw = min(BLOCK, WIDTH - x0);
    uint bh = min(BLOCK, HEIGHT - y0);
    uint block = by * BLOCKS_X + bx;
    uint record = block * RECORD;
    int sx = 0;
    int sy = 0;
    uint partner_slot = slot_prev;
    named_match(block, sx, sy, partner_slot);

    // The block in two bands of eight rows, one after the other (a loop, so
    // the driver compiles one band's code): the base sums run on through
    // both, in row order, and each band makes its two quadrants.
    PRECISE float sums[2 * STORED_CH];
    UNROLL for (uint c = 0u; c < 2u * uint(STORED_CH); ++c) {
      sums[c] = 0.0f;
    }
    PRECISE float lag_sum = 0.0f;
    for (uint band = 0u; band < 2u; ++band) {
      uint r0 = 8u * band;
      // Pixel (lane + 8 h, r0 + r) at 2 r + h.
      PIX d[16];
#if LUMA_FIELDS
      float level[16];
      float level_min[16];
      float level_max[16];
      float mean_level[16];
#endif
      UNROLL for (uint i = 0u; i < 16u; ++i) {
        uint x = x0 + lane + 8u * (i % 2u);
        uint y = y0 + r0 + i / 2u;
        PIX di = PIX(0.0f);
        float level_new = 0.0f;
        float luma_level = 0.0f;
        pixel_pair(x, y, sx, sy, partner_slot, di, level_new, luma_level);
        d[i] = di;
#if LUMA_FIELDS
        bool in_frame = x < WIDTH && y < HEIGHT;
        level[i] = level_new;
        level_min[i] = in_frame ? level_new : 1e30f;
        level_max[i] = in_frame ? level_new : -1e30f;
        mean_level[i] = luma_level;
#endif
      }

      UNROLL for (uint i = 0u; i < 16u; ++i) {
        UNROLL for (uint c = 0u; c < uint(STORED_CH); ++c) {
          float v = LANE(d[i], c);
          float v2 = v * v;
          UNROLL for (uint l = 0u; l < 8u; ++l) {
            sums[c] = sums[c] + shuffle8(v, l);
            sums[uint(STORED_CH) + c] = sums[uint(STORED_CH) + c] + shuffle8(v2, l);
          }
        }
      }
      UNROLL for (uint r = 0u; r < 8u; ++r) {
        // The right neighbour is the next lane's pixel; lane 7 of the left
        // half takes lane 0 of the right half, the lane after it modulo 8.
        float next_left = shuffle8(LANE(d[2u * r], 0), lane + 1u);
        float next_right = shuffle8(LANE(d[2u * r + 1u], 0), lane + 1u);
        UNROLL for (uint h = 0u; h < 2u; ++h) {
          float right = next_right;
          if (h == 0u && lane < 7u) {
            right = next_left;
          }
          float lag = 0.0f;
          if (x0 + lane + 8u * h < WIDTH && y0 + r0 + r < HEIGHT && lane + 8u * h + 1u < bw) {
            lag = LANE(d[2u * r + h], 0) * right;
          }
          UNROLL for (uint l = 0u; l < 8u; ++l) {
            lag_sum = lag_sum + shuffle8(lag, l);
          }
        }
      }

#if LUMA_FIELDS
      // Quadrants 2 band and 2 band + 1, nine words each.
      float quadrant_words[18];
      UNROLL for (uint h = 0u; h < 2u; ++h) {
        uint q = 2u * band + h;
        // The quadrant's rows of this lane's column, and their gradient terms.
        float diff[8];
        float diff_sq[8];
        float gxx[8];
        float gyy[8];
        float gxy[8];
        UNROLL for (uint r = 0u; r < 8u; ++r) {
          uint i = 2u * r + h;
          float d0 = LANE(d[i], 0);
          diff[r] = d0;
          diff_sq[r] = d0 * d0;
          float gx = 0.0f;
          float gy = 0.0f;
          if (r < 7u) {
            float a = mean_level[i];
            float b = shuffle8(mean_level[i], lane + 1u);
            float c = mean_level[i + 2u];
            float e = shuffle8(mean_level[i + 2u], lane + 1u);
            if (lane < 7u && x0 + lane + 8u * h + 1u < WIDTH && y0 + r0 + r + 1u < HEIGHT) {
              gx = gradient_x(a, b, c, e);
              gy = gradient_y(a, b, c, e);
            }
          }
          gxx[r] = gx * gx;
          gyy[r] = gy * gy;
          gxy[r] = gx * gy;
        }
// The quadrant's eight rows of this lane's column: of a quadrant's own
// array, and of the band's arrays (both halves, at 2 r + h).
#define ROWS_OF(v) v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]
#define ROWS_AT(v) v[h], v[2u + h], v[4u + h], v[6u + h], v[8u + h], v[10u + h], v[12u + h], v[14u + h]

        // The 2 x 2 cells of the quadrant's rows in the even lanes, cell row
        // j of the quadrant at j, and their squared steps to the right and
        // lower neighbours inside the quadrant.
        float cells[4];
        UNROLL for (uint j = 0u; j < 4u; ++j) {
          uint i = 4u * j + h;
          PRECISE float s = 0.0f;
          s = s + mean_level[i];
          s = s + shuffle8(mean_level[i], lane + 1u);
          s = s + mean_level[i + 2u];
          s = s + shuffle8(mean_level[i + 2u], lane + 1u);
          cells[j] = s / 4.0f;
        }
        float steps[4];
        UNROLL for (uint j = 0u; j < 4u; ++j) {
          float m = cells[j];
          float right = shuffle8(m, lane + 2u);
          PRECISE float acc = 0.0f;
          if (lane != 6u) {
            PRECISE float dh = m - right;
            acc = acc + dh * dh;
          }
          if (j != 3u) {
            PRECISE float dv = m - cells[j + 1u];
            acc = acc + dv * dv;
          }
          steps[j] = acc;
        }
        PRECISE float t0 = steps[0] + steps[2];
        PRECISE float t1 = steps[1] + steps[3];
        t0 = t0 + t1;
        t0 = t0 + shuffle8_xor(t0, 4u);
        t0 = t0 + shuffle8_xor(t0, 2u);
        float step_sum = shuffle8(t0, 0u);

        uint base = 9u * h;
        quadrant_words[base] = quadrant_sum(ROWS_OF(diff));
        quadrant_words[base + 1u] = quadrant_sum(ROWS_OF(diff_sq));
        quadrant_words[base + 2u] = quadrant_sum(ROWS_AT(level));
        quadrant_words[base + 3u] = texture_word(q, x0, y0, bw, bh, sx, sy, step_sum);
        quadrant_words[base + 4u] = quadrant_extreme(true, ROWS_AT(level_min));
        quadrant_words[base + 5u] = quadrant_extreme(false, ROWS_AT(level_max));
        quadrant_words[base + 6u] = quadrant_sum(ROWS_OF(gxx));
        quadrant_words[base + 7u] = quadrant_sum(ROWS_OF(gyy));
        quadrant_words[base + 8u] = quadrant_sum(ROWS_OF(gxy));
      }
      STORE_GROUP_WORDS(stats, record + TERMS + 18u * band, quadrant_words, 18u);
#endif
    }
    float words[TERMS + 36u * uint(1 - LUMA_FIELDS)];
    UNROLL for (uint c = 0u; c < 2u * uint(STORED_CH); ++c) {
      words[c] = sums[c];
    }
    words[2u * uint(STORED_CH)] = lag_sum;
#if !LUMA_FIELDS
    UNROLL for (uint j = 0u; j < 36u; ++j) {
      words[TERMS + j] = 0.0f;
    }
#endif
    STORE_GROUP_WORDS(stats, record, words, TERMS + 36u * uint(1 - LUMA_FIELDS));
  }
}
)";

}  // namespace lumivex::core::kernels::noise
