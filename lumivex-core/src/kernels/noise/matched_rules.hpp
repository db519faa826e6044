// Dialect source of the rules nlm_temporal_noise_matched keeps in every form:
// how candidates are numbered and which shifts of the block's own frame are
// none, the score of a sample, the band a measured sample lies in, and the
// sums of one measured row of the block. Needs the kernel's constants
// (LANES, WIDTH, HEIGHT, STORED_CH, RADIUS, SUMS, BAND_LOW, BAND_HIGH),
// kPixelSource, kFrameAccessSource and kNoiseLaneSource before it, and the
// form's matched_pixel(x0, y0, i, row, sx, sy, slot): the pixel at (x0 + i +
// sx, y0 + row + sy) of the frame the block is measured against, inside the
// frame.
//
// Owns: kMatchedRulesSource. Depends on: nothing. Thread safety: a constant.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::noise {

inline constexpr std::string_view kMatchedRulesSource = R"(
#define SIDE (2u * RADIUS + 1u)
#define CANDIDATES (SIDE * SIDE)
#define HALF (3u * uint(STORED_CH) + 5u)
#define QUAD (3u * uint(STORED_CH) + 5u)

int shift_x(uint k) {
  uint r = (k + CANDIDATES / 2u) % CANDIDATES;
  return int(r % SIDE) - int(RADIUS);
}

int shift_y(uint k) {
  uint r = (k + CANDIDATES / 2u) % CANDIDATES;
  return int(r / SIDE) - int(RADIUS);
}

// Shifts of the block's own frame: both within 2 pixels is no candidate.
bool near_shift(int sx, int sy) { return sx >= -2 && sx <= 2 && sy >= -2 && sy <= 2; }

bool near_centre(uint k) { return near_shift(shift_x(k), shift_y(k)); }

// Sum of the squares of the stored lanes, in lane order.
float lanes_sq(PIX e) {
  PRECISE float acc = 0.0f;
  for (int c = 0; c < STORED_CH; ++c) {
    float v = LANE(e, c);
    acc = acc + v * v;
  }
  return acc;
}

bool at_limit(float v) { return v == 0.0f || v == 1.0f; }

bool inside(int v, uint size) { return v >= 0 && v < int(size); }

// 0: out of the band; 1: measured; 2: clipped.
uint sample_kind(float a, float b) {
  PRECISE float mean = (a + b) * 0.5f;
  uint kind = 0u;
  if (mean >= BAND_LOW && mean <= BAND_HIGH) {
    kind = 1u;
    if (at_limit(a) || at_limit(b)) {
      kind = 2u;
    }
  }
  return kind;
}

// The SUMS sums of row `row` of the block at (x0, y0) against the frame in
// `slot` at shift (sx, sy), over the pixels whose match lies inside the
// frame, into terms.
void measure_row(uint row, uint x0, uint y0, uint bw, uint bh, int sx, int sy, uint slot,
                 ARRAY_PARAM(float, terms, SUMS)) {
  PRECISE PIX sum_d = PIX(0.0f);
  PRECISE PIX sum_sq = PIX(0.0f);
  PRECISE PIX count = PIX(0.0f);
  PRECISE float lag = 0.0f;
  PRECISE float pairs = 0.0f;
  PRECISE float all_d0 = 0.0f;
  PRECISE float all_count = 0.0f;
  PRECISE float clipped = 0.0f;
  PRECISE float half_d[2];
  PRECISE float half_sq[2];
  PRECISE float half_level[2];
  PRECISE float half_count[2];
  float half_min[2];
  float half_max[2];
  for (int h = 0; h < 2; ++h) {
    half_d[h] = 0.0f;
    half_sq[h] = 0.0f;
    half_level[h] = 0.0f;
    half_count[h] = 0.0f;
    half_min[h] = 1.0e30f;
    half_max[h] = -1.0e30f;
  }
  bool odd = row % 2u == 1u;
  if (row < bh && inside(int(y0 + row) + sy, HEIGHT)) {
    uint y = y0 + row;
    float last_d0 = 0.0f;
    bool has_last = false;
    for (uint i = 0u; i < bw; ++i) {
      uint x = x0 + i;
      bool measured0 = false;
      float d0 = 0.0f;
      if (inside(int(x) + sx, WIDTH)) {
        PIX a = read_line(input, x, y, slot_new);
        PIX b = matched_pixel(x0, y0, i, row, sx, sy, slot);
        PRECISE PIX d = a - b;
        d0 = LANE(d, 0);
        measured0 = sample_kind(LANE(a, 0), LANE(b, 0)) == 1u;
        if (measured0) {
          all_d0 = all_d0 + d0;
          all_count = all_count + 1.0f;
        }
        if (odd) {
          for (int c = 0; c < STORED_CH; ++c) {
            uint kind = sample_kind(LANE(a, c), LANE(b, c));
            if (kind == 1u) {
              float dc = LANE(d, c);
              LANE(sum_d, c) = LANE(sum_d, c) + dc;
              LANE(sum_sq, c) = LANE(sum_sq, c) + dc * dc;
              LANE(count, c) = LANE(count, c) + 1.0f;
            }
            if (kind == 2u) {
              clipped = clipped + 1.0f;
            }
          }
          if (measured0) {
            if (has_last) {
              lag = lag + last_d0 * d0;
              pairs = pairs + 1.0f;
            }
            uint h = i / 8u;
            half_d[h] = half_d[h] + d0;
            half_sq[h] = half_sq[h] + d0 * d0;
            half_level[h] = half_level[h] + LANE(a, 0);
            half_count[h] = half_count[h] + 1.0f;
            half_min[h] = min(half_min[h], LANE(a, 0));
            half_max[h] = max(half_max[h], LANE(a, 0));
          }
        }
      }
      last_d0 = d0;
      has_last = measured0;
    }
  }
  for (int c = 0; c < STORED_CH; ++c) {
    terms[c] = LANE(sum_d, c);
    terms[STORED_CH + c] = LANE(sum_sq, c);
    terms[2 * STORED_CH + c] = LANE(count, c);
  }
  uint w = 3u * uint(STORED_CH);
  terms[w] = lag;
  terms[w + 1u] = pairs;
  terms[w + 2u] = all_d0;
  terms[w + 3u] = all_count;
  terms[w + 4u] = clipped;
  for (uint h = 0u; h < 2u; ++h) {
    uint q = HALF + 6u * h;
    terms[q] = half_d[h];
    terms[q + 1u] = half_sq[h];
    terms[q + 2u] = half_level[h];
    terms[q + 3u] = half_min[h];
    terms[q + 4u] = half_max[h];
    terms[q + 5u] = half_count[h];
  }
}
)";

}  // namespace lumivex::core::kernels::noise
