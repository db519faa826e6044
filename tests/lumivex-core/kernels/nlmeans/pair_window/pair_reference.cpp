/*
 * Computes on the CPU, by plain nested loops, the sums that the pair-window kernels are compared
 * with. For each pixel and window offset it measures one patch distance into the forward frame and
 * one at the mirrored offset into the backward frame, turns both into weights, and gathers
 * weighted values, the weight sum and the largest weight. Distances read the guide and values read
 * the input; passing the same ring for both gives the plain kernel's result. The totals are added
 * to what the accumulators already hold.
 */
#include "lumivex-core/kernels/nlmeans/pair_window/pair_reference.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "support/reference_math.hpp"

namespace lumivex::test::kernels::nlmeans::pair_window {
namespace {

// The pixel vector at the clamped (x, y) of a slot.
const float* pixel(const Geometry& g, std::span<const float> ring, int x, int y, uint32_t slot) {
  // Width and height must be at least 1, as std::clamp needs a lower bound no greater than the
  // upper.
  const int cx = std::clamp(x, 0, static_cast<int>(g.width) - 1);
  const int cy = std::clamp(y, 0, static_cast<int>(g.height) - 1);
  // Widening slot first keeps the whole product in size_t. With width 20, height 5 and n = 1,
  // pixel (3, 1) of slot 2 is at (2 x 5 + 1) x 20 + 3 = 223.
  const size_t i =
      ((size_t{slot} * g.height + static_cast<size_t>(cy)) * g.width + static_cast<size_t>(cx)) *
      g.n;
  return ring.data() + i;
}

bool inside(const Geometry& g, int x, int y) {
  return x >= 0 && y >= 0 && x < static_cast<int>(g.width) && y < static_cast<int>(g.height);
}

// The patch distance of (x, y) to its candidate at offset q in another frame:
// only the positions whose pixel and candidate both lie inside the frame are
// counted, and the sum is scaled by the patch's size over their number. A
// candidate whose own pixel lies outside has no distance (nothing).
std::optional<float> patch_distance(const Geometry& g, std::span<const float> guide, int x, int y,
                                    int qx, int qy, uint32_t centre, uint32_t other) {
  // This also keeps the division below valid: for an in-frame (x, y), the patch's middle position
  // then counts, so counted is at least 1.
  if (!inside(g, x + qx, y + qy)) return std::nullopt;
  const int pr = static_cast<int>(g.patch_radius);
  const float scale = channel_scale(g.channels);
  float d = 0.0f;
  int counted = 0;
  for (int ky = -pr; ky <= pr; ++ky) {
    for (int kx = -pr; kx <= pr; ++kx) {
      if (!inside(g, x + kx, y + ky) || !inside(g, x + kx + qx, y + ky + qy)) continue;
      ++counted;
      const float* c = pixel(g, guide, x + kx, y + ky, centre);
      const float* o = pixel(g, guide, x + kx + qx, y + ky + qy, other);
      float s = 0.0f;
      // Sums over channels, not n, so a spare lane never affects the distance.
      for (uint32_t ch = 0; ch < g.channels; ++ch) s += (c[ch] - o[ch]) * (c[ch] - o[ch]);
      d += s * scale;
    }
  }
  const int side = 2 * pr + 1;
  // At the corner (0, 0) with patch radius 1 and offset 0, four of nine positions count, so the
  // sum is scaled by 9 / 4 = 2.25.
  return d * (static_cast<float>(side * side) / static_cast<float>(counted));
}

}  // namespace

void pair_window_reference(const Geometry& g, std::span<const float> input,
                           std::span<const float> guide, Accumulators& acc, Slots slots,
                           float h2_inv_norm, float noise_offset, const Confidence* confidence,
                           Keep keep) {
  const int sr = static_cast<int>(g.search_radius);
  std::vector<float> value(g.n);
  for (uint32_t y = 0; y < g.height; ++y) {
    for (uint32_t x = 0; x < g.width; ++x) {
      const int px = static_cast<int>(x);
      const int py = static_cast<int>(y);
      std::fill(value.begin(), value.end(), 0.0f);
      float wsum = 0.0f;
      float wmax = 0.0f;
      for (int qy = -sr; qy <= sr; ++qy) {
        for (int qx = -sr; qx <= sr; ++qx) {
          const auto d_f = patch_distance(g, guide, px, py, qx, qy, slots.t, slots.fwd);
          // The negated offset pairs p + q ahead with p - q behind. At x = 0 with qx = 1 the
          // backward candidate is outside and weighs 0, while the forward one may still count.
          const auto d_b = patch_distance(g, guide, px, py, -qx, -qy, slots.t, slots.bwd);
          float w_f = d_f ? welsch(*d_f, h2_inv_norm, noise_offset) : 0.0f;
          float w_b = d_b ? welsch(*d_b, h2_inv_norm, noise_offset) : 0.0f;
          if (confidence != nullptr) {
            // With step 4, five blocks and four inner ones, x = 19 gives block 4, held to 3. The
            // inner counts must be at least 1, or the unsigned subtraction wraps.
            const uint32_t mx = std::min(x / confidence->step, confidence->inner_x - 1);
            const uint32_t my = std::min(y / confidence->step, confidence->inner_y - 1);
            // Rows are blocks_x apart, not inner_x, because the fields also store the outer
            // blocks.
            const size_t m = size_t{my} * confidence->blocks_x + mx;
            w_f *= confidence->fwd[m];
            w_b *= confidence->bwd[m];
          }
          w_f *= keep.fwd;
          w_b *= keep.bwd;
          // Reads are clamped, so an outside candidate still gives a valid address; its zero
          // weight cancels the value as long as that value is finite.
          const float* v_f = pixel(g, input, px + qx, py + qy, slots.fwd);
          const float* v_b = pixel(g, input, px - qx, py - qy, slots.bwd);
          for (uint32_t c = 0; c < g.n; ++c) value[c] += v_f[c] * w_f + v_b[c] * w_b;
          wsum += w_f + w_b;
          // Takes the larger single weight, not the pair's sum, and does so after confidence and
          // keep, so a dropped neighbour cannot raise it.
          wmax = std::max(wmax, std::max(w_f, w_b));
        }
      }
      add_window_sums(acc, size_t{y} * g.width + x, value, wsum, wmax);
    }
  }
}

}  // namespace lumivex::test::kernels::nlmeans::pair_window
