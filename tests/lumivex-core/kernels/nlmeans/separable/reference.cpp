/*
 * Computes on the CPU what the separable kernels should produce, one plain loop per pass. Squared
 * pixel differences between two ring frames become a plane, a horizontal sum widens it along x,
 * and a vertical sum turned into a weight by welsch finishes the patch; the weights then blend the
 * partner pixels into the accumulators. The single path clamps reads to the edge, while the pair
 * path leaves out positions past it and rescales in its last pass, so the sums of one path do not
 * fit the other. Only the accumulators are changed in place, and they add to what they already
 * hold.
 */
#include "lumivex-core/kernels/nlmeans/separable/reference.hpp"

#include <algorithm>
#include <cmath>

#include "support/reference_math.hpp"

namespace lumivex::test::kernels::nlmeans::separable {

namespace {

// The sizes are cast to signed so that a negative coordinate compares as negative instead of
// wrapping to a huge unsigned value.
bool inside(const Ring& ring, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < static_cast<int32_t>(ring.width) &&
         y < static_cast<int32_t>(ring.height);
}

// Loops over channels, not lanes, so a spare fourth lane never enters the distance.
float pixel_distance(const float* a, const float* b, uint32_t channels) {
  float acc = 0.0f;
  for (uint32_t c = 0; c < channels; ++c) {
    const float d = a[c] - b[c];
    acc = acc + d * d;
  }
  return acc * channel_scale(channels);
}

}  // namespace

// Only x and y are clamped; the slot must be below the ring's slot count. In an 8 x 8 ring of 4
// lanes, slot 1 at (-1, 2) reads from ((1 * 8 + 2) * 8 + 0) * 4 = 320.
const float* Ring::pixel(uint32_t slot, int32_t x, int32_t y) const {
  const uint64_t cx = static_cast<uint64_t>(clamp_to(x, width));
  const uint64_t cy = static_cast<uint64_t>(clamp_to(y, height));
  return &data[((uint64_t{slot} * height + cy) * width + cx) * lanes];
}

Plane distance(const Ring& ring, uint32_t frame_t, uint32_t frame_q, int32_t q_x, int32_t q_y) {
  Plane out(uint64_t{ring.width} * ring.height);
  for (int32_t y = 0; y < static_cast<int32_t>(ring.height); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(ring.width); ++x) {
      out[uint64_t(y) * ring.width + x] = pixel_distance(
          ring.pixel(frame_t, x, y), ring.pixel(frame_q, x + q_x, y + q_y), ring.channels);
    }
  }
  return out;
}

// The backward value at p compares frame_bwd at p with frame_t at p + q. The distance of a centre
// c to its backward partner c - q therefore sits at c - q, which is where vweight_pair_accumulate
// looks for it.
std::pair<Plane, Plane> distance_pair(const Ring& ring, uint32_t frame_t, uint32_t frame_fwd,
                                      uint32_t frame_bwd, int32_t q_x, int32_t q_y) {
  Plane fwd(uint64_t{ring.width} * ring.height);
  Plane bwd(fwd.size());
  for (int32_t y = 0; y < static_cast<int32_t>(ring.height); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(ring.width); ++x) {
      const uint64_t i = uint64_t(y) * ring.width + x;
      if (!inside(ring, x + q_x, y + q_y)) continue;  // 0: past the edge
      fwd[i] = pixel_distance(ring.pixel(frame_t, x, y), ring.pixel(frame_fwd, x + q_x, y + q_y),
                              ring.channels);
      bwd[i] = pixel_distance(ring.pixel(frame_bwd, x, y), ring.pixel(frame_t, x + q_x, y + q_y),
                              ring.channels);
    }
  }
  return {fwd, bwd};
}

// Edge pixels count repeatedly: with radius 1 and a row 1, 2, 3, the sum at x = 0 is 1 + 1 + 2 =
// 4.
Plane horizontal_sum(const Plane& in, uint32_t width, uint32_t height, uint32_t patch_radius) {
  const int32_t p = static_cast<int32_t>(patch_radius);
  Plane out(in.size());
  for (int32_t y = 0; y < static_cast<int32_t>(height); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(width); ++x) {
      float acc = 0.0f;
      for (int32_t d = -p; d <= p; ++d)
        acc = acc + in[uint64_t(y) * width + clamp_to(x + d, width)];
      out[uint64_t(y) * width + x] = acc;
    }
  }
  return out;
}

Plane horizontal_sum_pair(const Plane& in, uint32_t width, uint32_t height, uint32_t patch_radius) {
  const int32_t p = static_cast<int32_t>(patch_radius);
  Plane out(in.size());
  for (int32_t y = 0; y < static_cast<int32_t>(height); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(width); ++x) {
      float acc = 0.0f;
      for (int32_t d = -p; d <= p; ++d) {
        // The check comes before the index is made unsigned, so a negative column is never used to
        // read. For the row 1, 2, 3 and radius 1, the sum at x = 0 is 0 + 1 + 2 = 3.
        const bool in_frame = x + d >= 0 && x + d < static_cast<int32_t>(width);
        acc = acc + (in_frame ? in[uint64_t(y) * width + uint64_t(x + d)] : 0.0f);
      }
      out[uint64_t(y) * width + x] = acc;
    }
  }
  return out;
}

// Finishes the patch sum over rows and maps it to a weight in one pass, so the output holds
// weights, not distances.
Plane vertical_weight(const Plane& in, uint32_t width, uint32_t height, uint32_t patch_radius,
                      float h2_inv_norm, float noise_offset) {
  const int32_t p = static_cast<int32_t>(patch_radius);
  Plane out(in.size());
  for (int32_t y = 0; y < static_cast<int32_t>(height); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(width); ++x) {
      float s = 0.0f;
      for (int32_t d = -p; d <= p; ++d) s = s + in[uint64_t(clamp_to(y + d, height)) * width + x];
      out[uint64_t(y) * width + x] = welsch(s, h2_inv_norm, noise_offset);
    }
  }
  return out;
}

namespace {

// Reads the forward partner at p + q and the backward one at p - q, both clamped, so a partner
// outside the frame needs weight 0 to stay out of the result.
void add_pair(const Ring& ring, int32_t x, int32_t y, int32_t q_x, int32_t q_y, uint32_t frame_fwd,
              uint32_t frame_bwd, float w_f, float w_b, Accumulators& acc) {
  const float* v_f = ring.pixel(frame_fwd, x + q_x, y + q_y);
  const float* v_b = ring.pixel(frame_bwd, x - q_x, y - q_y);
  const uint64_t i = uint64_t(y) * ring.width + x;
  // Keeps the largest single weight seen so far, not the sum of a pair.
  acc.max_weight[i] = std::max(std::max(w_f, w_b), acc.max_weight[i]);
  for (uint32_t l = 0; l < ring.lanes; ++l) {
    // Forward is added before backward, as float addition depends on order and a regrouped sum
    // could differ in the last bits.
    float s = acc.accum[i * ring.lanes + l] + v_f[l] * w_f;
    s = s + v_b[l] * w_b;
    acc.accum[i * ring.lanes + l] = s;
  }
  // Here the two weights are added to each other first, unlike the samples above.
  acc.weight_sum[i] = acc.weight_sum[i] + (w_f + w_b);
}

}  // namespace

void accumulate(const Plane& weights, const Ring& ring, uint32_t frame, int32_t q_x, int32_t q_y,
                Accumulators& acc) {
  const uint32_t w = ring.width, h = ring.height;
  for (int32_t y = 0; y < static_cast<int32_t>(h); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(w); ++x) {
      const float w_f = weights[uint64_t(y) * w + x];
      const float w_b = weights[uint64_t(clamp_to(y - q_y, h)) * w + clamp_to(x - q_x, w)];
      add_pair(ring, x, y, q_x, q_y, frame, frame, w_f, w_b, acc);
    }
  }
}

void vweight_pair_accumulate(const Plane& hsum_fwd, const Plane& hsum_bwd, const Ring& ring,
                             uint32_t patch_radius, uint32_t frame_fwd, uint32_t frame_bwd,
                             int32_t q_x, int32_t q_y, float h2_inv_norm, float noise_offset,
                             const Confidence& conf, Accumulators& acc, Keep keep) {
  const uint32_t w = ring.width, h = ring.height;
  const int32_t p = static_cast<int32_t>(patch_radius);
  for (int32_t y = 0; y < static_cast<int32_t>(h); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(w); ++x) {
      float d_f = 0.0f, d_b = 0.0f;
      // The backward distances of centre p are stored around p - q.
      const int32_t bx = x - q_x;
      // Rows outside the frame add 0. If bx itself is outside, the whole backward sum stays 0, and
      // the guard on w_b below keeps that from reading as a perfect match.
      for (int32_t k = -p; k <= p; ++k) {
        d_f = d_f + (inside(ring, x, y + k) ? hsum_fwd[uint64_t(y + k) * w + x] : 0.0f);
        d_b =
            d_b + (inside(ring, bx, y - q_y + k) ? hsum_bwd[uint64_t(y - q_y + k) * w + bx] : 0.0f);
      }
      // The positions of the patch whose pixel and candidate lie inside.
      const auto counted = [&](int32_t dx, int32_t dy) {
        int32_t n = 0;
        for (int32_t ky = -p; ky <= p; ++ky) {
          for (int32_t kx = -p; kx <= p; ++kx) {
            n += inside(ring, x + kx, y + ky) && inside(ring, x + kx + dx, y + ky + dy) ? 1 : 0;
          }
        }
        // Makes up for the left-out positions: at a frame corner with radius 1 and no offset, 4 of
        // 9 positions count, so the distance is scaled by 9 / 4 = 2.25.
        return static_cast<float>((2 * p + 1) * (2 * p + 1)) / static_cast<float>(n);
      };
      float w_f = 0.0f, w_b = 0.0f;
      // Besides dropping partners outside the frame, this keeps counted from dividing by zero:
      // with centre and candidate both inside, at least one position counts.
      if (inside(ring, x + q_x, y + q_y)) {
        w_f = welsch(d_f * counted(q_x, q_y), h2_inv_norm, noise_offset);
      }
      if (inside(ring, x - q_x, y - q_y)) {
        w_b = welsch(d_b * counted(-q_x, -q_y), h2_inv_norm, noise_offset);
      }
      if (conf.on) {
        // With step 8 and inner_x 12, x = 100 gives block 12, held to 11. Both inner counts must
        // be at least 1, since the subtraction is unsigned. Rows advance by blocks_x, not inner_x.
        const uint32_t b = std::min<uint32_t>(y / conf.step, conf.inner_y - 1) * conf.blocks_x +
                           std::min<uint32_t>(x / conf.step, conf.inner_x - 1);
        w_f = w_f * conf.fwd[b];
        w_b = w_b * conf.bwd[b];
      }
      w_f = w_f * keep.fwd;
      w_b = w_b * keep.bwd;
      add_pair(ring, x, y, q_x, q_y, frame_fwd, frame_bwd, w_f, w_b, acc);
    }
  }
}

}  // namespace lumivex::test::kernels::nlmeans::separable
