/*
 * Computes each kernel's result with plain loops over vectors, so a device buffer can be compared
 * with it element by element. Both block searches go through candidate_sads, which sums every
 * offset of a square window, and winner, which picks an index that the caller turns back into a
 * vector. Vector fields hold x and y side by side, blocks in row order. No state outlives a call
 * and no size is checked, so callers must pass buffers that match the geometry.
 */
#include "lumivex-core/kernels/motion/reference.hpp"

#include <algorithm>
#include <cmath>

namespace lumivex::test::kernels::motion {
namespace {

// n must be at least 1: with n = 0, a v of 0 or more would give -1, an index before the buffer.
// For n = 37, -3 gives 0 and 40 gives 36.
int32_t clamp_i32(int32_t v, int32_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// The (2R + 1)^2 sums of the block with origin (ox, oy) of `centre` against
// `neighbour` around (sx, sy), in candidate order.
std::vector<float> candidate_sads(const std::vector<float>& centre,
                                  const std::vector<float>& neighbour, int32_t w, int32_t h,
                                  int32_t blksize, int32_t radius, int32_t ox, int32_t oy,
                                  int32_t sx, int32_t sy) {
  const int32_t side = 2 * radius + 1;
  std::vector<float> sads(static_cast<size_t>(side * side));
  for (int32_t k = 0; k < side * side; ++k) {
    // Candidates run row by row from the top left. With radius 1, k = 5 is 5 % 3 - 1 = 1 across
    // and 5 / 3 - 1 = 0 down.
    const int32_t cx = sx + k % side - radius;
    const int32_t cy = sy + k / side - radius;
    float sad = 0.0f;
    for (int32_t r = 0; r < blksize; ++r) {
      for (int32_t c = 0; c < blksize; ++c) {
        const float a =
            centre[static_cast<size_t>(clamp_i32(oy + r, h) * w + clamp_i32(ox + c, w))];
        // The offset is added before clamping. In a frame 16 wide, block column 17 with offset -3
        // compares centre column 15 with neighbour column 14, not 12.
        const float b = neighbour[static_cast<size_t>(clamp_i32(oy + r + cy, h) * w +
                                                      clamp_i32(ox + c + cx, w))];
        // Float addition rounds differently in another order, so the row by row accumulation is
        // part of the result.
        sad += std::abs(a - b);
      }
    }
    sads[static_cast<size_t>(k)] = sad;
  }
  return sads;
}

// The first strict minimum below 1e30, unless the centre candidate is not
// above it.
uint32_t winner(const std::vector<float>& sads, uint32_t centre, float& best) {
  best = 1e30f;
  // If no sum is below 1e30, or all are NaN, the centre is returned.
  uint32_t win = centre;
  for (uint32_t k = 0; k < sads.size(); ++k) {
    if (sads[k] < best) {
      best = sads[k];
      win = k;
    }
  }
  // The loop alone would favour the top left on a tie. Where every sum is equal, as in a flat
  // area, this keeps the search at its starting vector.
  if (sads[centre] <= best) {
    best = sads[centre];
    win = centre;
  }
  return win;
}

}  // namespace

std::vector<float> extract_luma(const std::vector<float>& ring, uint32_t lanes, uint32_t width,
                                uint32_t height, uint32_t slot) {
  std::vector<float> out(size_t{width} * height);
  for (size_t i = 0; i < out.size(); ++i) out[i] = ring[(slot * out.size() + i) * lanes];
  return out;
}

std::vector<float> downscale(const std::vector<float>& src, uint32_t sw, uint32_t sh, uint32_t dw,
                             uint32_t dh) {
  std::vector<float> out(size_t{dw} * dh);
  for (uint32_t y = 0; y < dh; ++y) {
    for (uint32_t x = 0; x < dw; ++x) {
      // These even taps are not clamped, so dw may be at most (sw + 1) / 2, and dh likewise. For
      // sw = 5, x = 2 reads column 4 twice, while x = 3 would start at column 6, outside the row.
      const uint32_t x0 = 2 * x, y0 = 2 * y;
      const uint32_t x1 = x0 + 1 < sw ? x0 + 1 : x0;
      const uint32_t y1 = y0 + 1 < sh ? y0 + 1 : y0;
      const float s =
          ((src[y0 * sw + x0] + src[y0 * sw + x1]) + src[y1 * sw + x0]) + src[y1 * sw + x1];
      out[size_t{y} * dw + x] = s * 0.25f;
    }
  }
  return out;
}

std::vector<float> warp(const std::vector<float>& src, uint32_t lanes, uint32_t width,
                        uint32_t height, uint32_t slot, const std::vector<int32_t>& field,
                        uint32_t step, uint32_t blocks_x, uint32_t inner_x, uint32_t inner_y) {
  const size_t frame = size_t{width} * height;
  std::vector<float> out(frame * lanes);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Rows are blocks_x apart even when fewer columns are inner. With step 8, blocks_x 5,
      // inner_x 3 and inner_y 1, pixel (36, 20) falls in block (4, 2) but uses block (2, 0). Both
      // inner counts must be at least 1, or the unsigned subtraction wraps and removes the limit.
      const uint32_t b =
          std::min(y / step, inner_y - 1) * blocks_x + std::min(x / step, inner_x - 1);
      const int32_t sx =
          clamp_i32(static_cast<int32_t>(x) + field[2 * b], static_cast<int32_t>(width));
      const int32_t sy =
          clamp_i32(static_cast<int32_t>(y) + field[2 * b + 1], static_cast<int32_t>(height));
      for (uint32_t l = 0; l < lanes; ++l) {
        out[(size_t{y} * width + x) * lanes + l] =
            src[((slot * frame) + size_t(sy) * width + size_t(sx)) * lanes + l];
      }
    }
  }
  return out;
}

std::vector<int32_t> chain_compose(const std::vector<int32_t>& pair_ring, const ChainGeometry& g,
                                   uint32_t start_pair_slot) {
  std::vector<int32_t> out(2 * size_t{g.blocks_x} * g.blocks_y);
  for (uint32_t y = 0; y < g.blocks_y; ++y) {
    for (uint32_t x = 0; x < g.blocks_x; ++x) {
      int32_t px = static_cast<int32_t>(x * g.step + g.step / 2);
      int32_t py = static_cast<int32_t>(y * g.step + g.step / 2);
      int32_t sx = 0, sy = 0;
      for (uint32_t k = 0; k < g.steps; ++k) {
        // Adding pair_slots before subtracting k keeps the unsigned value from wrapping below
        // zero: start 0, four slots and k = 1 give slot 3.
        const uint32_t s = g.forward ? (start_pair_slot + k) % g.pair_slots
                                     : (start_pair_slot + g.pair_slots - k) % g.pair_slots;
        const uint32_t o = g.forward ? 0 : g.dir_len;
        // Only the lookup is clamped. The point keeps its true position, so one that left the
        // frame can walk back in on a later hop.
        const uint32_t cx = static_cast<uint32_t>(clamp_i32(px, static_cast<int32_t>(g.width)));
        const uint32_t cy = static_cast<uint32_t>(clamp_i32(py, static_cast<int32_t>(g.height)));
        const uint32_t column = std::min(cx / g.step, g.blocks_x - 1);
        const uint32_t row = std::min(cy / g.step, g.blocks_y - 1);
        const size_t e = size_t{s} * g.slot_len + o + 2 * (size_t{row} * g.blocks_x + column);
        sx += pair_ring[e];
        sy += pair_ring[e + 1];
        px += pair_ring[e];
        py += pair_ring[e + 1];
      }
      out[2 * (size_t{y} * g.blocks_x + x)] = sx;
      out[2 * (size_t{y} * g.blocks_x + x) + 1] = sy;
    }
  }
  return out;
}

std::vector<int32_t> block_match_coarse(const std::vector<float>& centre,
                                        const std::vector<float>& neighbour,
                                        const CoarseGeometry& g) {
  std::vector<int32_t> field(2 * size_t{g.fine_blocks_x} * g.fine_blocks_y, -12345);
  const uint32_t gx = std::max<uint32_t>((g.level_width + g.step - 1) / g.step, 1);
  const uint32_t gy = std::max<uint32_t>((g.level_height + g.step - 1) / g.step, 1);
  const int32_t radius = static_cast<int32_t>(g.search_radius);
  const int32_t side = 2 * radius + 1;
  const auto range = [&](uint32_t b, uint32_t count, uint32_t fine) {
    // Each range starts where the previous one ends and the last runs to the field's edge, so the
    // fill value never survives. With step 1, scale 4, fine step 6, four coarse and three fine
    // blocks, the ranges are 0-0 (empty), 0-1, 1-2 and 2-3.
    const uint32_t from = std::min(b * g.step * g.level_scale / g.fine_step, fine);
    const uint32_t to =
        b + 1 == count ? fine : std::min((b + 1) * g.step * g.level_scale / g.fine_step, fine);
    return std::pair{from, to};
  };
  for (uint32_t by = 0; by < gy; ++by) {
    for (uint32_t bx = 0; bx < gx; ++bx) {
      const auto sads = candidate_sads(
          centre, neighbour, static_cast<int32_t>(g.level_width),
          static_cast<int32_t>(g.level_height), static_cast<int32_t>(g.blksize), radius,
          static_cast<int32_t>(bx * g.step), static_cast<int32_t>(by * g.step), 0, 0);
      float best = 0.0f;
      // The middle index is the zero offset: radius 4 gives side 9 and 10 * 4 = 40, row 4, column
      // 4.
      const uint32_t win = winner(sads, static_cast<uint32_t>((side + 1) * radius), best);
      // The index is made signed before radius is subtracted, as offsets can be negative. The
      // scale turns level pixels into frame pixels: -4 at scale 2 becomes -8.
      const int32_t vx =
          (static_cast<int32_t>(win) % side - radius) * static_cast<int32_t>(g.level_scale);
      const int32_t vy =
          (static_cast<int32_t>(win) / side - radius) * static_cast<int32_t>(g.level_scale);
      const auto [x0, x1] = range(bx, gx, g.fine_blocks_x);
      const auto [y0, y1] = range(by, gy, g.fine_blocks_y);
      for (uint32_t fy = y0; fy < y1; ++fy) {
        for (uint32_t fx = x0; fx < x1; ++fx) {
          field[2 * (size_t{fy} * g.fine_blocks_x + fx)] = vx;
          field[2 * (size_t{fy} * g.fine_blocks_x + fx) + 1] = vy;
        }
      }
    }
  }
  return field;
}

float block_confidence(float best, float sad_noise_floor, float thsad) {
  const float e = best - sad_noise_floor;
  // Returning here also avoids 0 / 0 when thsad is zero. Beyond it, thsad 2 and an excess of 1
  // give (4 - 1) / (4 + 1) = 0.6, and an excess equal to thsad gives 0.
  if (e <= 0.0f) return 1.0f;
  const float t2 = thsad * thsad;
  const float e2 = e * e;
  const float c = (t2 - e2) / (t2 + e2);
  // A NaN fails this comparison and becomes 0.
  return c >= 0.0f ? c : 0.0f;
}

void block_match_fine(const std::vector<float>& centre, const std::vector<float>& neighbour,
                      const FineGeometry& g, uint32_t use_seed, float sad_noise_floor, float thsad,
                      bool write_confidence, std::vector<int32_t>& field,
                      std::vector<float>& confidence) {
  const int32_t radius = static_cast<int32_t>(g.search_radius);
  const int32_t side = 2 * radius + 1;
  const uint32_t middle = static_cast<uint32_t>((side + 1) * radius);
  for (uint32_t by = 0; by < g.blocks_y; ++by) {
    for (uint32_t bx = 0; bx < g.blocks_x; ++bx) {
      const size_t b = size_t{by} * g.blocks_x + bx;
      // The seed is read from the entry this block later overwrites. No block reads another's
      // entry, so their order does not matter.
      int32_t sx = use_seed == 1 ? field[2 * b] : 0;
      int32_t sy = use_seed == 1 ? field[2 * b + 1] : 0;
      const auto sums_around = [&](int32_t x, int32_t y) {
        return candidate_sads(centre, neighbour, static_cast<int32_t>(g.width),
                              static_cast<int32_t>(g.height), static_cast<int32_t>(g.blksize),
                              radius, static_cast<int32_t>(bx * g.step),
                              static_cast<int32_t>(by * g.step), x, y);
      };
      float best = 0.0f;
      uint32_t win = winner(sums_around(sx, sy), middle, best);
      if (g.still_window) {
        float still_best = 0.0f;
        const uint32_t still_win = winner(sums_around(0, 0), middle, still_best);
        const float margin = sad_noise_floor * g.still_margin;
        // With a margin of 0.2, a still sum of 5.1 beats a seeded 5.0.
        if (still_best <= best + margin) {
          best = still_best;
          win = still_win;
          // The winning index now counts from the window around zero, so keeping the seed would
          // add it to the wrong vector.
          sx = 0;
          sy = 0;
        }
      }
      field[2 * b] = sx + static_cast<int32_t>(win) % side - radius;
      field[2 * b + 1] = sy + static_cast<int32_t>(win) / side - radius;
      // The margin only affects the choice; confidence is judged on the chosen window's own sum.
      if (write_confidence) confidence[b] = block_confidence(best, sad_noise_floor, thsad);
    }
  }
}

}  // namespace lumivex::test::kernels::motion
