/*
 * Computes noise statistics on the CPU from frames held in a Ring: a second-difference sum per 32
 * x 8 block, and difference statistics between two slots per 16 x 16 block, taken either at the
 * same place or along a searched shift. The block functions return flat vectors of equal-sized
 * records in raster order, with block counts rounded up so that cut-off edge blocks get a record
 * too. noise_reduce_reference folds the four-float records of noise_partial_reference into one;
 * the two stats functions stand alone. The grouping of the float additions is part of the result,
 * since another order can round differently.
 */
#include "nlm_noise/reference.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumivex::test::noise {

std::vector<float> noise_partial_reference(const Ring& ring, uint32_t channels, uint32_t frame) {
  // Rounding up keeps partial blocks: a 40 x 10 frame gives 2 x 2 blocks and 16 floats.
  const uint32_t bx_count = (ring.width + 31) / 32, by_count = (ring.height + 7) / 8;
  std::vector<float> out(size_t{4} * bx_count * by_count, 0.0f);
  auto px = [&](uint32_t x, uint32_t y, uint32_t k) { return ring.at(frame, x, y, k); };
  for (uint32_t by = 0; by < by_count; ++by) {
    for (uint32_t bx = 0; bx < bx_count; ++bx) {
      for (uint32_t k = 0; k < 4; ++k) {
        float s = 0.0f;
        for (uint32_t ty = 0; ty < 8; ++ty) {
          for (uint32_t tx = 0; tx < 32; ++tx) {
            const uint32_t x = 32 * bx + tx, y = 8 * by + ty;
            float v = 0.0f;
            // Border pixels add 0 because the 3 x 3 stencil would read outside the frame. Writing
            // x + 1 < width rather than x < width - 1 also holds for width 0, where the unsigned
            // subtraction would wrap.
            const bool interior = x >= 1 && x + 1 < ring.width && y >= 1 && y + 1 < ring.height;
            if (interior && k < channels) {
              const float cross =
                  ((px(x - 1, y, k) + px(x + 1, y, k)) + px(x, y - 1, k)) + px(x, y + 1, k);
              const float diag =
                  ((px(x - 1, y - 1, k) + px(x + 1, y - 1, k)) + px(x - 1, y + 1, k)) +
                  px(x + 1, y + 1, k);
              // The weights are 4 at the centre, -2 on the sides and 1 on the corners. They sum to
              // zero, so flat areas and linear ramps cancel: a constant c gives 4c - 8c + 4c = 0.
              v = std::fabs((px(x, y, k) * 4.0f - cross * 2.0f) + diag);
            }
            s = s + v;
          }
        }
        out[4 * (size_t{by} * bx_count + bx) + k] = s;
      }
    }
  }
  return out;
}

// Sums in two levels: each of the block threads adds every block-th record, then the thread sums
// are added in order. With 5 partials and block 2, thread 0 adds records 0, 2, 4 and thread 1 adds
// 1, 3. Threads past num_partials add 0. The vector must hold at least 4 x num_partials floats.
std::vector<float> noise_reduce_reference(const std::vector<float>& partials, uint32_t num_partials,
                                          uint32_t block) {
  std::vector<float> out(4, 0.0f);
  for (uint32_t k = 0; k < 4; ++k) {
    float acc = 0.0f;
    for (uint32_t t = 0; t < block; ++t) {
      float s = 0.0f;
      for (uint32_t i = t; i < num_partials; i += block) s = s + partials[4 * size_t{i} + k];
      acc = acc + s;
    }
    out[k] = acc;
  }
  return out;
}

namespace {

// One 16 x 16 block's values at thread index t = ty x 16 + tx.
struct BlockValues {
  std::array<bool, 256> in_frame{};
  // Lanes beyond the ring's own, and places outside the frame, keep 0. The four lanes here cap
  // ring.n at 4.
  std::array<std::array<float, 4>, 256> d{};
  std::array<float, 256> level{};       // new0, 0.0 outside
  std::array<float, 256> mean_level{};  // 0.5 (new0 + prev0), 0.0 outside
};

// The halving tree over the 64 places of each quadrant (strides 32 .. 1).
template <class Op>
void quadrant_tree(std::array<float, 256>& a, Op op) {
  for (uint32_t stride = 32; stride >= 1; stride /= 2) {
    for (uint32_t qi = 0; qi < 256; ++qi) {
      if (qi % 64 < stride) a[qi] = op(a[qi], a[qi + stride]);
    }
  }
}

void quadrant_groups(const BlockValues& v, uint32_t bw, uint32_t bh, uint32_t x0, uint32_t y0,
                     const Ring& ring, float* groups) {
  std::array<float, 256> level{}, mn{}, mx{}, diff{}, diff_sq{}, gxx{}, gyy{}, gxy{};
  for (uint32_t t = 0; t < 256; ++t) {
    const uint32_t tx = t % 16, ty = t / 16;
    // Regroups raster order so that each 8 x 8 quadrant is 64 consecutive places. For t = 154, tx
    // = 10 and ty = 9, which is quadrant 3, row 1, column 2: 192 + 8 + 2 = 202.
    const uint32_t qi = ((ty / 8) * 2 + tx / 8) * 64 + (ty % 8) * 8 + tx % 8;
    level[qi] = v.level[t];
    // Places outside the frame get values that lose every min and max against ordinary levels; a
    // quadrant wholly outside reports 1e30 and -1e30.
    mn[qi] = v.in_frame[t] ? v.level[t] : 1e30f;
    mx[qi] = v.in_frame[t] ? v.level[t] : -1e30f;
    diff[qi] = v.d[t][0];
    diff_sq[qi] = v.d[t][0] * v.d[t][0];
    float gx = 0.0f, gy = 0.0f;
    // The gradient uses a 2 x 2 cell, which must lie within one quadrant and within the frame. A
    // full quadrant therefore has 7 x 7 = 49 gradients, and t + 17 stays inside the array.
    if (tx % 8 < 7 && ty % 8 < 7 && x0 + tx + 1 < ring.width && y0 + ty + 1 < ring.height) {
      const float a = v.mean_level[t], b = v.mean_level[t + 1], c = v.mean_level[t + 16],
                  e = v.mean_level[t + 17];
      gx = 0.5f * ((b + e) - (a + c));
      gy = 0.5f * ((c + e) - (a + b));
    }
    gxx[qi] = gx * gx;
    gyy[qi] = gy * gy;
    gxy[qi] = gx * gy;
  }
  const auto add = [](float a, float b) { return a + b; };
  for (auto* a : {&level, &diff, &diff_sq, &gxx, &gyy, &gxy}) quadrant_tree(*a, add);
  quadrant_tree(mn, [](float a, float b) { return std::min(a, b); });
  quadrant_tree(mx, [](float a, float b) { return std::max(a, b); });

  std::array<float, 64> means{}, steps{};
  for (uint32_t t = 0; t < 64; ++t) {
    const uint32_t cx = t % 8, cy = t / 8;
    float s = 0.0f;
    for (uint32_t dy = 0; dy < 2; ++dy) {
      for (uint32_t dx = 0; dx < 2; ++dx) s = s + v.mean_level[(2 * cy + dy) * 16 + 2 * cx + dx];
    }
    // Always divides by 4, so a cell cut by the frame edge has a mean pulled towards 0. The full
    // test below keeps such means out of the records.
    means[t] = s / 4.0f;
  }
  for (uint32_t t = 0; t < 64; ++t) {
    const uint32_t cx = t % 8, cy = t / 8;
    float acc = 0.0f;
    // Steps never cross a quadrant border: columns 3 and 7 have no right partner, rows 3 and 7 no
    // lower one.
    if (cx % 4 != 3) {
      const float dh = means[t] - means[t + 1];
      acc = acc + dh * dh;
    }
    if (cy % 4 != 3) {
      const float dv = means[t] - means[t + 8];
      acc = acc + dv * dv;
    }
    // Sixteen consecutive places per quadrant, as the second halving tree needs: cx = 5, cy = 2
    // goes to 16 + 8 + 1 = 25.
    steps[16 * (2 * (cy / 4) + cx / 4) + 4 * (cy % 4) + cx % 4] = acc;
  }
  for (uint32_t s = 8; s >= 1; s /= 2) {
    for (uint32_t t = 0; t < 64; ++t) {
      if (t % 16 < s) steps[t] = steps[t] + steps[t + s];
    }
  }
  for (uint32_t q = 0; q < 4; ++q) {
    // True when the quadrant lies wholly inside the frame. With bw = 12 and bh = 16, quadrants 0
    // and 2 are full, 1 and 3 are not.
    const bool full = bw >= 8 * (q % 2 + 1) && bh >= 8 * (q / 2 + 1);
    float* g = groups + 9 * q;
    const uint32_t qi = 64 * q;
    g[0] = diff[qi];
    g[1] = diff_sq[qi];
    g[2] = level[qi];
    // A 4 x 4 grid of means has 12 horizontal and 12 vertical steps, hence 24. A cut quadrant gets
    // a huge value in place of a mean square.
    g[3] = full ? steps[16 * q] / 24.0f : 3.0e38f;
    g[4] = mn[qi];
    g[5] = mx[qi];
    g[6] = gxx[qi];
    g[7] = gyy[qi];
    g[8] = gxy[qi];
  }
}

}  // namespace

std::vector<float> temporal_stats_reference(const Ring& ring, uint32_t slot_new, uint32_t slot_prev,
                                            bool luma_fields) {
  // A record holds sc difference sums, sc sums of squares, one product sum of horizontal
  // neighbours, then 4 x 9 quadrant values. With one lane that is 39 floats, the quadrants
  // starting at 3. Without luma_fields the last 36 stay 0.
  const uint32_t sc = ring.n, r = 2 * sc + 37;
  const uint32_t gx_count = (ring.width + 15) / 16, gy_count = (ring.height + 15) / 16;
  std::vector<float> out(size_t{gx_count} * gy_count * r, 0.0f);
  for (uint32_t by = 0; by < gy_count; ++by) {
    for (uint32_t bx = 0; bx < gx_count; ++bx) {
      const uint32_t x0 = 16 * bx, y0 = 16 * by;
      const uint32_t bw = std::min(16u, ring.width - x0), bh = std::min(16u, ring.height - y0);
      BlockValues v;
      for (uint32_t t = 0; t < 256; ++t) {
        const uint32_t x = x0 + t % 16, y = y0 + t / 16;
        v.in_frame[t] = x < ring.width && y < ring.height;
        if (!v.in_frame[t]) continue;
        for (uint32_t k = 0; k < sc; ++k) {
          v.d[t][k] = ring.at(slot_new, x, y, k) - ring.at(slot_prev, x, y, k);
        }
        v.level[t] = ring.at(slot_new, x, y, 0);
        v.mean_level[t] = 0.5f * (ring.at(slot_new, x, y, 0) + ring.at(slot_prev, x, y, 0));
      }
      float* rec = out.data() + (size_t{by} * gx_count + bx) * r;
      for (uint32_t k = 0; k <= 2 * sc; ++k) {
        float s = 0.0f;
        for (uint32_t t = 0; t < 256; ++t) {
          float term;
          if (k < sc) {
            term = v.d[t][k];
          } else if (k < 2 * sc) {
            term = v.d[t][k - sc] * v.d[t][k - sc];
          } else {
            // The bw test keeps t + 1 in the same row, inside the frame and, at t = 255, inside
            // the array.
            const bool pair = v.in_frame[t] && t % 16 + 1 < bw;
            term = pair ? v.d[t][0] * v.d[t + 1][0] : 0.0f;
          }
          s = s + term;
        }
        rec[k] = s;
      }
      if (luma_fields) quadrant_groups(v, bw, bh, x0, y0, ring, rec + 2 * sc + 1);
    }
  }
  return out;
}

std::vector<float> matched_stats_reference(const Ring& ring, uint32_t slot_new, uint32_t slot_prev,
                                           uint32_t radius) {
  const uint32_t sc = ring.n, terms = 2 * sc + 5;
  const int side = 2 * static_cast<int>(radius) + 1, count = side * side;
  const uint32_t gx_count = (ring.width + 15) / 16, gy_count = (ring.height + 15) / 16;
  // The search clamps old positions to the edge, so every candidate is scored on the same number
  // of samples. The sums further down skip such positions instead.
  const auto old_at = [&](int x, int y, uint32_t k) {
    const int cx = std::clamp(x, 0, static_cast<int>(ring.width) - 1);
    const int cy = std::clamp(y, 0, static_cast<int>(ring.height) - 1);
    return ring.at(slot_prev, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), k);
  };
  // Candidate k is raster entry (k + count / 2) mod count of the window.
  const auto shift = [&](int k) {
    // Candidate 0 is the zero shift. With radius 1, k = 0 gives entry 4, shift (0, 0); k = 5 wraps
    // to entry 0, shift (-1, -1).
    const int r = (k + count / 2) % count;
    return std::pair{r % side - static_cast<int>(radius), r / side - static_cast<int>(radius)};
  };
  std::vector<float> out(size_t{gx_count} * gy_count * terms, 0.0f);
  for (uint32_t by = 0; by < gy_count; ++by) {
    for (uint32_t bx = 0; bx < gx_count; ++bx) {
      const uint32_t x0 = 16 * bx, y0 = 16 * by;
      const uint32_t bw = std::min(16u, ring.width - x0), bh = std::min(16u, ring.height - y0);
      // The first candidate of the smallest score over the even samples.
      int chosen = 0;
      float best = 0.0f;
      for (int k = 0; k < count; ++k) {
        const auto [sx, sy] = shift(k);
        float s = 0.0f;
        for (uint32_t j = 0; j < 64; ++j) {
          const uint32_t dx = 2 * (j % 8), dy = 2 * (j / 8);
          if (dx >= bw || dy >= bh) continue;
          const int x = static_cast<int>(x0 + dx), y = static_cast<int>(y0 + dy);
          float lanes = 0.0f;
          for (uint32_t c = 0; c < sc; ++c) {
            const float e = ring.at(slot_new, x, y, c) - old_at(x + sx, y + sy, c);
            lanes = lanes + e * e;
          }
          s = s + lanes;
        }
        // The strict comparison keeps the earlier candidate on a tie, so a flat area keeps the
        // zero shift.
        if (k == 0 || s < best) best = s, chosen = k;
      }
      const auto [sx, sy] = shift(chosen);
      const uint32_t sums = terms - 2;
      std::vector<float> rows(size_t{16} * sums, 0.0f);
      const auto inside = [](int v, uint32_t size) { return v >= 0 && v < static_cast<int>(size); };
      for (uint32_t r = 0; r < bh; ++r) {
        float* row = rows.data() + size_t{r} * sums;
        const int y = static_cast<int>(y0 + r);
        if (!inside(y + sy, ring.height)) continue;
        float last = 0.0f;
        bool has_last = false;
        for (uint32_t i = 0; i < bw; ++i) {
          const int x = static_cast<int>(x0 + i);
          if (!inside(x + sx, ring.width)) continue;
          const auto d_at = [&](uint32_t c) {
            return ring.at(slot_new, x, y, c) - ring.at(slot_prev, x + sx, y + sy, c);
          };
          const float d0 = d_at(0);
          row[2 * sc + 1] = row[2 * sc + 1] + d0;
          // The search scored only even rows of the new block, so these sums use rows that had no
          // part in choosing the shift. The plain lane 0 sum above takes all rows.
          if (r % 2 == 1) {
            for (uint32_t c = 0; c < sc; ++c) {
              const float d = d_at(c);
              row[c] = row[c] + d;
              row[sc + c] = row[sc + c] + d * d;
            }
            // Columns that pass the inside test are consecutive, so last belongs to the pixel
            // directly to the left; the first one in a row has no partner.
            if (has_last) row[2 * sc] = row[2 * sc] + last * d0;
            for (float v : {ring.at(slot_new, x, y, 0), ring.at(slot_prev, x + sx, y + sy, 0)}) {
              // Counts new and old values at exactly 0 or 1, so a pixel adds 0, 1 or 2.
              row[2 * sc + 2] = row[2 * sc + 2] + (v == 0.0f || v == 1.0f ? 1.0f : 0.0f);
            }
          }
          last = d0;
          has_last = true;
        }
      }
      float* rec = out.data() + (size_t{by} * gx_count + bx) * terms;
      for (uint32_t k = 0; k < sums; ++k) {
        float s = 0.0f;
        // Rows are summed separately and then added in order; skipped rows add 0.
        for (uint32_t r = 0; r < 16; ++r) s = s + rows[size_t{r} * sums + k];
        rec[k] = s;
      }
      rec[sums] = static_cast<float>(sx);
      rec[sums + 1] = static_cast<float>(sy);
    }
  }
  return out;
}

}  // namespace lumivex::test::noise
