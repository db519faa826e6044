// Dialect source of the rules nlm_temporal_noise_matched keeps in every form:
// how candidates are numbered, which shifts of the block's own frame are
// none and when a shift inside the edge stands for the edge's winner, the score of a sample, the
// band a measured sample lies in, and the sums of one measured row of the block. Needs the kernel's
// constants (LANES, WIDTH, HEIGHT, STORED_CH, RADIUS, SUMS, QUAD, BAND_LOW, BAND_HIGH),
// kPixelSource, kFrameAccessSource and kNoiseLaneSource before it, and the
// form's matched_pixel(x0, y0, i, row, sx, sy, slot): the pixel at (x0 + i +
// sx, y0 + row + sy) of the frame the block is measured against, inside the
// frame.
//
// Owns: kMatchedRulesSource. Depends on: nothing. Thread safety: a constant.
#pragma once

#include <string_view>

namespace lumivex::core::kernels::noise {

// Candidate numbers start at the centre of the raster, because CANDIDATES is odd and CANDIDATES /
// 2 is the raster index of shift (0, 0). With RADIUS 1 there are 9 candidates: k = 0 gives r = 4,
// shift (0, 0); k = 1 gives r = 5, shift (1, 0); k = 5 wraps to r = 0, shift (-1, -1).
// candidate_at is the exact inverse and adds CANDIDATES before subtracting so the unsigned value
// can't wrap below zero. Since equal scores go to the lower number, a tie that includes the zero
// shift picks it.
inline constexpr std::string_view kMatchedRulesSource = R"(
#define SIDE (2u * RADIUS + 1u)
#define CANDIDATES (SIDE * SIDE)
#define HALF QUAD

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

uint candidate_at(int sx, int sy) {
  uint r = uint(sy + int(RADIUS)) * SIDE + uint(sx + int(RADIUS));
  return (r + CANDIDATES - CANDIDATES / 2u) % CANDIDATES;
}

// A shift on the edge of the search window: the block may have moved further.
bool on_edge(int sx, int sy) {
  return sx == -int(RADIUS) || sx == int(RADIUS) || sy == -int(RADIUS) || sy == int(RADIUS);
}

bool edge_candidate(uint k) { return on_edge(shift_x(k), shift_y(k)); }

// Neighbour i (0 to 7) of candidate k: the shifts one pixel from its own, in
// raster order.
uint neighbour_of(uint k, uint i) {
  uint j = i < 4u ? i : i + 1u;
  return candidate_at(shift_x(k) + int(j % 3u) - 1, shift_y(k) + int(j / 3u) - 1);
}

// Texture that repeats within the search (cells, stripes) matches the older
// frame at its own place and at every repeat, and noise picks one of them at
// random: most lie on the edge. The best shift inside the edge stands for the
// edge's winner when it scores at most this many times as much and no shift
// next to it scores less: the texture repeats there. A block that moved past
// the search scores lower and lower towards the edge, and keeps its winner.
#define INNER_TIE 1.5f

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

// A half row's lane-0 sums of d, d^2 and the newer value, their count and
// the newer value's extremes (1e30 and -1e30 without a sample).
struct HalfSums {
  float d;
  float sq;
  float level;
  float count;
  float lowest;
  float highest;
};

void start_half(INOUT(HalfSums) s) {
  s.d = 0.0f;
  s.sq = 0.0f;
  s.level = 0.0f;
  s.count = 0.0f;
  s.lowest = 1.0e30f;
  s.highest = -1.0e30f;
}

void add_to_half(INOUT(HalfSums) s, float d0, float a0) {
  PRECISE float d = s.d + d0;
  PRECISE float sq = s.sq + d0 * d0;
  PRECISE float level = s.level + a0;
  PRECISE float count = s.count + 1.0f;
  s.d = d;
  s.sq = sq;
  s.level = level;
  s.count = count;
  s.lowest = min(s.lowest, a0);
  s.highest = max(s.highest, a0);
}

// The six words of a half at terms[at]: d, d^2, level, minimum, maximum,
// count.
void file_half(ARRAY_PARAM(float, terms, SUMS), uint at, HalfSums s) {
  terms[at] = s.d;
  terms[at + 1u] = s.sq;
  terms[at + 2u] = s.level;
  terms[at + 3u] = s.lowest;
  terms[at + 4u] = s.highest;
  terms[at + 5u] = s.count;
}

// Word k (0 to 5) of a quadrant group over its rows: the minimum for k = 3,
// the maximum for k = 4, else the sum; its start, and the step a row's word
// v makes of s.
float group_word_start(uint k) {
  float s = 0.0f;
  if (k == 3u) {
    s = 1.0e30f;
  }
  if (k == 4u) {
    s = -1.0e30f;
  }
  return s;
}

float group_word_step(uint k, float s, float v) {
  PRECISE float sum = s + v;
  float r = sum;
  if (k == 3u) {
    r = min(s, v);
  }
  if (k == 4u) {
    r = max(s, v);
  }
  return r;
}

// The SUMS sums of row `row` of the block at (x0, y0) against the frame in
// `slot` at shift (sx, sy), over the pixels whose match lies inside the
// frame, into terms; an odd row's sum of every lane's square over those
// pixels, measured or not, and their count besides.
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
  PRECISE float whole_sq = 0.0f;
  PRECISE float whole_count = 0.0f;
  // The left half's sums and the right half's, each named apart so that a
  // pixel's half chooses between them without indexing.
  HalfSums left;
  HalfSums right;
  start_half(left);
  start_half(right);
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
          whole_sq = whole_sq + lanes_sq(d);
          whole_count = whole_count + 1.0f;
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
            if (i < 8u) {
              add_to_half(left, d0, LANE(a, 0));
            } else {
              add_to_half(right, d0, LANE(a, 0));
            }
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
  terms[w + 5u] = whole_sq;
  terms[w + 6u] = whole_count;
  file_half(terms, HALF, left);
  file_half(terms, HALF + 6u, right);
}
)";

}  // namespace lumivex::core::kernels::noise
