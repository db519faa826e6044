/*
 * Recomputes the noise statistics of a Ring's frames with plain scalar loops, in a fixed order of
 * float additions, because another order could round differently. One pair of functions sums a
 * Laplacian-like response per 32 x 8 block and then folds those partial sums into one value per
 * channel. The other pair works on 16 x 16 blocks and two frame slots: matched_stats_reference
 * searches a shift for each block and measures the differences along it, and
 * temporal_stats_reference can take those records and measure along the same shifts. The two must
 * therefore agree on the record length and on the place of its last four fields. Blocks cut by the
 * right or lower frame edge are kept, with the missing pixels adding nothing.
 */
#include "lumivex-core/analysis/noise/reference.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace lumivex::test::analysis::noise {

// The mask has weight 4 at the centre, -2 at the four sides and 1 at the corners, so flat areas
// and even slopes cancel. A lone pixel 1.0 above a flat surround, two or more pixels from the
// border, adds 4 + 4 x 2 + 4 x 1 = 16 over the blocks it touches. Slots from `channels` up to 3
// stay zero.
std::vector<float> noise_partial_reference(const Ring& ring, uint32_t channels, uint32_t frame) {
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
            // The mask needs all eight neighbours, so frame border pixels give zero. The same test
            // rejects places of a cut block beyond the frame, which keeps px from reading outside
            // it.
            const bool interior = x >= 1 && x + 1 < ring.width && y >= 1 && y + 1 < ring.height;
            if (interior && k < channels) {
              const float cross =
                  ((px(x - 1, y, k) + px(x + 1, y, k)) + px(x, y - 1, k)) + px(x, y + 1, k);
              const float diag =
                  ((px(x - 1, y - 1, k) + px(x + 1, y - 1, k)) + px(x - 1, y + 1, k)) +
                  px(x + 1, y + 1, k);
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

// Adds the partials as `block` interleaved runs, then adds the runs in order. With 5 partials and
// a block of 2 that is (p0 + p2 + p4) + (p1 + p3); a run past the last partial adds 0.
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
  // New minus partner for each channel, zero outside the frame. The four places limit ring.n to 4.
  std::array<std::array<float, 4>, 256> d{};
  std::array<float, 256> level{};       // new0, 0.0 outside
  std::array<float, 256> mean_level{};  // 0.5 (new0 + prev0), 0.0 outside
};

// The halving tree over the 64 places of each quadrant (strides 32 .. 1).
template <class Op>
void quadrant_tree(std::array<float, 256>& a, Op op) {
  // The unsigned stride ends the loop by reaching 0 after 1. Each pass writes only places below
  // the stride and reads those at or above it, so working in place is sound, and the result of
  // quadrant q ends at a[64 * q].
  for (uint32_t stride = 32; stride >= 1; stride /= 2) {
    for (uint32_t qi = 0; qi < 256; ++qi) {
      if (qi % 64 < stride) a[qi] = op(a[qi], a[qi + stride]);
    }
  }
}

// Writes nine floats for each of the four quadrants, 36 in all, whether or not the quadrant is
// full; only the step field depends on that.
void quadrant_groups(const BlockValues& v, uint32_t bw, uint32_t bh, uint32_t x0, uint32_t y0,
                     const Ring& ring, const std::array<bool, 4>& partners, float* groups) {
  std::array<float, 256> level{}, mn{}, mx{}, diff{}, diff_sq{}, gxx{}, gyy{}, gxy{};
  for (uint32_t t = 0; t < 256; ++t) {
    const uint32_t tx = t % 16, ty = t / 16;
    // Reorders raster places so that each quadrant holds 64 consecutive entries, as the tree
    // needs. For tx = 9, ty = 2 this gives quadrant 1, row 2, column 1: 64 + 16 + 1 = 81.
    const uint32_t qi = ((ty / 8) * 2 + tx / 8) * 64 + (ty % 8) * 8 + tx % 8;
    level[qi] = v.level[t];
    // Places outside the frame get values that lose to real levels, since a zero would pass for a
    // black pixel. A quadrant wholly outside keeps 1e30 and -1e30.
    mn[qi] = v.in_frame[t] ? v.level[t] : 1e30f;
    mx[qi] = v.in_frame[t] ? v.level[t] : -1e30f;
    diff[qi] = v.d[t][0];
    diff_sq[qi] = v.d[t][0] * v.d[t][0];
    float gx = 0.0f, gy = 0.0f;
    // The 2 x 2 gradient reads t + 1, t + 16 and t + 17, so the last row and column of a quadrant
    // are left out, as are places whose neighbours leave the frame. That leaves at most 49
    // gradients a quadrant.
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

  // The block becomes 8 x 8 cells of 2 x 2 pixels, and `steps` holds the squared differences
  // between neighbouring cell means.
  std::array<float, 64> means{}, steps{};
  for (uint32_t t = 0; t < 64; ++t) {
    const uint32_t cx = t % 8, cy = t / 8;
    float s = 0.0f;
    for (uint32_t dy = 0; dy < 2; ++dy) {
      for (uint32_t dx = 0; dx < 2; ++dx) s = s + v.mean_level[(2 * cy + dy) * 16 + 2 * cx + dx];
    }
    means[t] = s / 4.0f;
  }
  for (uint32_t t = 0; t < 64; ++t) {
    const uint32_t cx = t % 8, cy = t / 8;
    float acc = 0.0f;
    // Steps do not cross into the next quadrant. Its 4 x 4 cells give 12 horizontal and 12
    // vertical steps, hence the division by 24 below.
    if (cx % 4 != 3) {
      const float dh = means[t] - means[t + 1];
      acc = acc + dh * dh;
    }
    if (cy % 4 != 3) {
      const float dv = means[t] - means[t + 8];
      acc = acc + dv * dv;
    }
    steps[16 * (2 * (cy / 4) + cx / 4) + 4 * (cy % 4) + cx % 4] = acc;
  }
  // The same halving as quadrant_tree over 16 entries a quadrant, leaving each total at steps[16 *
  // q].
  for (uint32_t s = 8; s >= 1; s /= 2) {
    for (uint32_t t = 0; t < 64; ++t) {
      if (t % 16 < s) steps[t] = steps[t] + steps[t + s];
    }
  }
  for (uint32_t q = 0; q < 4; ++q) {
    // A cut quadrant holds zeros for its missing pixels, which would look like large steps, so it
    // gets 3.0e38 instead. In a block 8 pixels wide, quadrants 1 and 3 are never full.
    const bool full = bw >= 8 * (q % 2 + 1) && bh >= 8 * (q / 2 + 1) && partners[q];
    float* g = groups + 9 * q;
    const uint32_t qi = 64 * q;
    g[0] = diff[qi];
    g[1] = diff_sq[qi];
    g[2] = level[qi];
    g[3] = full ? steps[16 * q] / 24.0f : 3.0e38f;
    g[4] = mn[qi];
    g[5] = mx[qi];
    g[6] = gxx[qi];
    g[7] = gyy[qi];
    g[8] = gxy[qi];
  }
}

}  // namespace

// Each record holds the sums of differences and of their squares per channel, one sum of products
// of horizontal neighbours, then the 36 quadrant values, which stay zero without `luma_fields`. An
// empty `matches` compares the same positions in the two slots; otherwise it must hold one
// matched_stats_reference record for each block, from a ring of the same size and channel count.
std::vector<float> temporal_stats_reference(const Ring& ring, uint32_t slot_new, uint32_t slot_prev,
                                            bool luma_fields, const std::vector<float>& matches) {
  const uint32_t sc = ring.n, r = 2 * sc + 37, matched = 3 * sc + 35;
  const uint32_t gx_count = (ring.width + 15) / 16, gy_count = (ring.height + 15) / 16;
  std::vector<float> out(size_t{gx_count} * gy_count * r, 0.0f);
  for (uint32_t by = 0; by < gy_count; ++by) {
    for (uint32_t bx = 0; bx < gx_count; ++bx) {
      const uint64_t b = uint64_t{by} * gx_count + bx;
      // The block's match: none without records.
      const float* m = matches.empty() ? nullptr : matches.data() + b * matched + 3 * sc + 31;
      const int sx = m ? static_cast<int>(m[0]) : 0, sy = m ? static_cast<int>(m[1]) : 0;
      // Source 1 means the match lies in the new frame itself; sources 0 and 2 both point to the
      // previous slot.
      const uint32_t partner = m && m[2] == 1.0f ? slot_new : slot_prev;
      const uint32_t x0 = 16 * bx, y0 = 16 * by;
      const uint32_t bw = std::min(16u, ring.width - x0), bh = std::min(16u, ring.height - y0);
      // A shifted position beyond the frame reads the nearest border pixel, and its difference
      // still enters the sums of the block. Only the full-quadrant test below takes note of it.
      const auto old_at = [&](uint32_t x, uint32_t y, uint32_t k) {
        const int cx = std::clamp(static_cast<int>(x) + sx, 0, static_cast<int>(ring.width) - 1);
        const int cy = std::clamp(static_cast<int>(y) + sy, 0, static_cast<int>(ring.height) - 1);
        return ring.at(partner, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), k);
      };
      BlockValues v;
      for (uint32_t t = 0; t < 256; ++t) {
        const uint32_t x = x0 + t % 16, y = y0 + t / 16;
        v.in_frame[t] = x < ring.width && y < ring.height;
        if (!v.in_frame[t]) continue;
        for (uint32_t k = 0; k < sc; ++k) {
          v.d[t][k] = ring.at(slot_new, x, y, k) - old_at(x, y, k);
        }
        v.level[t] = ring.at(slot_new, x, y, 0);
        v.mean_level[t] = 0.5f * (ring.at(slot_new, x, y, 0) + old_at(x, y, 0));
      }
      // A quadrant is full when its pixels and their partners lie in the frame.
      std::array<bool, 4> partners{};
      for (uint32_t q = 0; q < 4; ++q) {
        const int qx = static_cast<int>(x0 + 8 * (q % 2)) + sx;
        const int qy = static_cast<int>(y0 + 8 * (q / 2)) + sy;
        partners[q] = qx >= 0 && qx + 8 <= static_cast<int>(ring.width) && qy >= 0 &&
                      qy + 8 <= static_cast<int>(ring.height);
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
            // The right neighbour must lie in the same block, so a full row gives 15 products, not
            // 16.
            const bool pair = v.in_frame[t] && t % 16 + 1 < bw;
            term = pair ? v.d[t][0] * v.d[t + 1][0] : 0.0f;
          }
          s = s + term;
        }
        rec[k] = s;
      }
      if (luma_fields) quadrant_groups(v, bw, bh, x0, y0, ring, partners, rec + 2 * sc + 1);
    }
  }
  return out;
}

std::vector<float> matched_stats_reference(const Ring& ring, uint32_t slot_new, uint32_t slot_prev,
                                           uint32_t radius) {
  // Record layout: 3 x sc per-channel sums, squares and counts, then seven block fields up to
  // `half`, four quadrants of six fields, and the four match fields. A row's partial sums need
  // only a left and a right half, hence 12 places after `half`.
  const uint32_t sc = ring.n, record = 3 * sc + 35, sums = 3 * sc + 19, half = 3 * sc + 7;
  const float band_low = 4.0f / 255.0f, band_high = 251.0f / 255.0f;
  const int side = 2 * static_cast<int>(radius) + 1, count = side * side;
  const uint32_t gx_count = (ring.width + 15) / 16, gy_count = (ring.height + 15) / 16;
  const auto clamped = [&](uint32_t slot, int x, int y, uint32_t k) {
    const int cx = std::clamp(x, 0, static_cast<int>(ring.width) - 1);
    const int cy = std::clamp(y, 0, static_cast<int>(ring.height) - 1);
    return ring.at(slot, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), k);
  };
  // Candidate k is raster entry (k + count / 2) mod count of the window.
  const auto shift = [&](int k) {
    // Candidate 0 is the zero shift, so it wins ties under the strict comparison in best_of. With
    // radius 1, k = 0 gives entry 4, shift (0, 0), and k = 5 wraps to entry 0, shift (-1, -1).
    const int r = (k + count / 2) % count;
    return std::pair{r % side - static_cast<int>(radius), r / side - static_cast<int>(radius)};
  };
  const auto candidate = [&](int sx, int sy) {
    // The inverse of `shift`. Adding `count` before subtracting keeps the remainder from going
    // negative: with radius 1, (-1, -1) gives (0 + 9 - 4) % 9 = 5.
    const int r = (sy + static_cast<int>(radius)) * side + sx + static_cast<int>(radius);
    return (r + count - count / 2) % count;
  };
  // 0: outside the band; 1: measured; 2: clipped.
  const auto kind = [&](float a, float b) {
    // The band is tested on the pair's mean first. Values 1.0 and 0.9 average 0.95, inside the
    // band, and count as clipped; two values of 1.0 fall outside it. The negated test also puts a
    // NaN mean outside.
    const float mean = (a + b) * 0.5f;
    if (!(mean >= band_low && mean <= band_high)) return 0;
    const bool limit = a == 0.0f || a == 1.0f || b == 0.0f || b == 1.0f;
    return limit ? 2 : 1;
  };
  const auto inside = [](int v, uint32_t size) { return v >= 0 && v < static_cast<int>(size); };
  std::vector<float> out(size_t{gx_count} * gy_count * record, 0.0f);
  for (uint32_t by = 0; by < gy_count; ++by) {
    for (uint32_t bx = 0; bx < gx_count; ++bx) {
      const uint32_t x0 = 16 * bx, y0 = 16 * by;
      const uint32_t bw = std::min(16u, ring.width - x0), bh = std::min(16u, ring.height - y0);
      // The score of candidate k in `slot` over the even samples, or over
      // those at multiples of 4 when `sparse`.
      const auto cost = [&](uint32_t slot, int k, bool sparse) {
        const auto [sx, sy] = shift(k);
        float s = 0.0f;
        for (uint32_t j = 0; j < 64; ++j) {
          const uint32_t dx = 2 * (j % 8), dy = 2 * (j / 8);
          // The new frame is read without clamping, so samples beyond a cut block must be skipped
          // here.
          if (dx >= bw || dy >= bh) continue;
          if (sparse && (dx % 4 != 0 || dy % 4 != 0)) continue;
          const int x = static_cast<int>(x0 + dx), y = static_cast<int>(y0 + dy);
          float lanes = 0.0f;
          for (uint32_t c = 0; c < sc; ++c) {
            const float e = ring.at(slot_new, x, y, c) - clamped(slot, x + sx, y + sy, c);
            lanes = lanes + e * e;
          }
          s = s + lanes;
        }
        return s;
      };
      // The first candidate of the smallest score in `slot`; for the own
      // frame the shifts within 2 pixels are left out, the rest ranked
      // sparsely and the winner scored on every even sample.
      const int r = static_cast<int>(radius);
      const auto on_edge = [r](int sx, int sy) { return std::abs(sx) == r || std::abs(sy) == r; };
      const auto best_of = [&](uint32_t slot, bool own, bool inner = false) {
        int chosen = 0;
        float best = 3.0e38f;
        for (int k = 0; k < count; ++k) {
          const auto [sx, sy] = shift(k);
          // In its own frame a block matches itself perfectly at zero shift, so near shifts would
          // win without telling anything. With a radius of 2 or less no candidate is left and the
          // score stays 3.0e38.
          if (own && std::abs(sx) <= 2 && std::abs(sy) <= 2) continue;
          if (inner && on_edge(sx, sy)) continue;
          const float s = cost(slot, k, own);
          if (s < best) best = s, chosen = k;
        }
        // Sparse scores add up to 16 samples against 64 for the older frame; rescoring makes the
        // two comparable.
        if (own && best < 3.0e38f) best = cost(slot, chosen, false);
        return std::pair{chosen, best};
      };
      // The same slot twice: no older frame to search.
      auto [chosen, older_cost] =
          slot_prev == slot_new ? std::pair{0, 3.0e38f} : best_of(slot_prev, false);
      // An edge winner gives way to the best shift inside the edge that
      // scores at most 1.5 times as much with no neighbour scoring less,
      // unless the own frame then wins.
      const int edge_pick = chosen;
      const float edge_cost = older_cost;
      bool stands_in = false;
      if (const auto [ex, ey] = shift(chosen); on_edge(ex, ey)) {
        const auto [inner, inner_cost] = best_of(slot_prev, false, true);
        if (inner_cost < 3.0e38f && inner_cost <= 1.5f * older_cost) {
          const auto [ix, iy] = shift(inner);
          // The neighbours may lie on the edge itself, which is the point: if the score still
          // falls towards the edge, the inner shift is no real minimum and is refused. An inner
          // winner is at least one step from the edge, so these neighbours stay within the window.
          bool lowest = true;
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              if (dx == 0 && dy == 0) continue;
              lowest = lowest && inner_cost <= cost(slot_prev, candidate(ix + dx, iy + dy), false);
            }
          }
          if (lowest) chosen = inner, older_cost = inner_cost, stands_in = true;
        }
      }
      float score = older_cost;
      auto [sx, sy] = shift(chosen);
      uint32_t source = stands_in ? 2 : 0;
      if (!on_edge(sx, sy)) {
        const auto [own, own_cost] = best_of(slot_new, true);
        if (own_cost * 2.0f < older_cost && !stands_in) {
          std::tie(sx, sy) = shift(own);
          source = 1;
          score = own_cost;
        } else if (own_cost * 2.0f < older_cost) {
          std::tie(sx, sy) = shift(edge_pick);
          score = edge_cost;
          source = 0;
        }
      }
      const uint32_t matched_slot = source == 1 ? slot_new : slot_prev;
      std::vector<float> rows(size_t{16} * sums, 0.0f);
      for (uint32_t row = 0; row < 16; ++row) {
        float* t = rows.data() + size_t{row} * sums;
        for (uint32_t h = 0; h < 2; ++h) {
          // Set before the row can be skipped, so that an empty row does not disturb the minimum
          // and maximum taken over rows.
          t[half + 6 * h + 3] = 1.0e30f;
          t[half + 6 * h + 4] = -1.0e30f;
        }
        const int y = static_cast<int>(y0 + row);
        // Unlike the search, the measurement leaves out pixels whose partner lies outside the
        // frame instead of clamping them.
        if (row >= bh || !inside(y + sy, ring.height)) continue;
        const bool odd = row % 2 == 1;
        float last = 0.0f;
        bool has_last = false;
        for (uint32_t i = 0; i < bw; ++i) {
          const int x = static_cast<int>(x0 + i);
          bool measured0 = false;
          float d0 = 0.0f;
          if (inside(x + sx, ring.width)) {
            const auto a = [&](uint32_t c) { return ring.at(slot_new, x, y, c); };
            const auto b = [&](uint32_t c) { return ring.at(matched_slot, x + sx, y + sy, c); };
            d0 = a(0) - b(0);
            measured0 = kind(a(0), b(0)) == 1;
            // The plain sum and count of channel 0 take both even and odd rows; the fields below
            // use odd rows only. The search scores even rows, so the block pixels that choose the
            // match are not those that give the squared differences.
            if (measured0) {
              t[3 * sc + 2] = t[3 * sc + 2] + d0;
              t[3 * sc + 3] = t[3 * sc + 3] + 1.0f;
            }
            if (odd) {
              // This total ignores the band and clipping, so it covers each odd-row pixel with a
              // partner in the frame.
              float whole = 0.0f;
              for (uint32_t c = 0; c < sc; ++c) {
                const float d = a(c) - b(c);
                whole = whole + d * d;
              }
              t[3 * sc + 5] = t[3 * sc + 5] + whole;
              t[3 * sc + 6] = t[3 * sc + 6] + 1.0f;
              for (uint32_t c = 0; c < sc; ++c) {
                const int k = kind(a(c), b(c));
                if (k == 1) {
                  const float d = a(c) - b(c);
                  t[c] = t[c] + d;
                  t[sc + c] = t[sc + c] + d * d;
                  t[2 * sc + c] = t[2 * sc + c] + 1.0f;
                }
                // Counts channels, not pixels: one pixel can add up to sc.
                if (k == 2) t[3 * sc + 4] = t[3 * sc + 4] + 1.0f;
              }
              if (measured0) {
                if (has_last) {
                  t[3 * sc] = t[3 * sc] + last * d0;
                  t[3 * sc + 1] = t[3 * sc + 1] + 1.0f;
                }
                float* q = t + half + 6 * (i / 8);
                q[0] = q[0] + d0;
                q[1] = q[1] + d0 * d0;
                q[2] = q[2] + a(0);
                q[3] = std::min(q[3], a(0));
                q[4] = std::max(q[4], a(0));
                q[5] = q[5] + 1.0f;
              }
            }
          }
          // Updated for each pixel, also when it was not measured, so a gap breaks the chain and
          // products join only direct neighbours.
          last = d0;
          has_last = measured0;
        }
      }
      float* rec = out.data() + (size_t{by} * gx_count + bx) * record;
      for (uint32_t k = 0; k < half; ++k) {
        float s = 0.0f;
        for (uint32_t row = 0; row < 16; ++row) s = s + rows[size_t{row} * sums + k];
        rec[k] = s;
      }
      for (uint32_t q = 0; q < 4; ++q) {
        // Quadrants 0 and 1 fold rows 0 to 7, 2 and 3 rows 8 to 15; q % 2 picks the left or right
        // half of the row sums.
        const uint32_t first = 8 * (q / 2), at = half + 6 * (q % 2);
        for (uint32_t k = 0; k < 6; ++k) {
          float s = k == 3 ? 1.0e30f : k == 4 ? -1.0e30f : 0.0f;
          for (uint32_t row = first; row < first + 8; ++row) {
            const float v = rows[size_t{row} * sums + at + k];
            s = k == 3 ? std::min(s, v) : k == 4 ? std::max(s, v) : s + v;
          }
          rec[half + 6 * q + k] = s;
        }
      }
      // The shift and source are what temporal_stats_reference reads back, at offset 3 x sc + 31.
      // Small whole numbers survive the trip through float exactly.
      rec[half + 24] = static_cast<float>(sx);
      rec[half + 25] = static_cast<float>(sy);
      rec[half + 26] = static_cast<float>(source);
      rec[half + 27] = score;
    }
  }
  return out;
}

}  // namespace lumivex::test::analysis::noise
