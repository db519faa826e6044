/*
 * Generates the body text of the pair kernel, in which every search offset is applied to the
 * forward and the backward frame at once. The text is a head that leaves kernel_main open, one
 * guarded call per offset up to the largest supported radius, and a tail that adds the private
 * sums to the buffers. The calls name locals of the head, so the parts have to change together.
 */
#include "nlmeans/kernels/nlm_fused_pair_window_source.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "nlmeans/kernels/fused_single_window_source.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

// The backward frame is read at the mirrored offset: for pixel (10, 10) and q = (1, -2) the
// partners are (11, 8) forward and (9, 12) backward. USE_REFERENCE changes only the distances;
// averaged values still come from input. Threads outside the frame must still fill their share of
// the tiles and reach both barriers, as their neighbours sum those entries. Confidence scales a
// weight before the maximum is taken, so it lowers max_weight too.
constexpr std::string_view kHead = R"(
// The pixel vector patch distances are measured on.
PIX distance_pixel(uint idx) {
#if USE_REFERENCE
  return reference[idx];
#else
  return input[idx];
#endif
}

// One search offset q = (qx, qy) for the thread at (tx, ty) of its block:
// both distance tiles, a barrier, both patch sums, weights and partners, a
// barrier. Every thread of the group calls it; m is the thread's confidence
// block.
void visit_pair_offset(int qx, int qy, uint l, uint tx, uint ty, int ox, int oy, uint x, uint y,
                       bool in_frame, float scale, uint m, INOUT(PIX) local_accum,
                       INOUT(float) local_weight_sum, INOUT(float) local_max_weight) {
  for (uint j = l; j < TILE_SIZE; j += THREADS) {
    int hx = int(j % TILE_W);
    int hy = int(j / TILE_W);
    PIX c = centre_tile[j];
    int px = ox + hx;
    int py = oy + hy;
    PIX f = distance_pixel(clamped_line_index(px + qx, py + qy, frame_fwd));
    dist_fwd_tile[j] = line_sum_sq(c - f) * scale;
    PIX b = distance_pixel(clamped_line_index(px - qx, py - qy, frame_bwd));
    dist_bwd_tile[j] = line_sum_sq(c - b) * scale;
  }
  barrier();
  if (in_frame) {
    float d_f = 0.0f;
    float d_b = 0.0f;
    for (uint ky = 0u; ky <= 2u * PATCH_RADIUS; ++ky) {
      for (uint kx = 0u; kx <= 2u * PATCH_RADIUS; ++kx) {
        uint idx = (ty + ky) * TILE_W + (tx + kx);
        d_f = d_f + dist_fwd_tile[idx];
        d_b = d_b + dist_bwd_tile[idx];
      }
    }
    float w_f = welsch_weight(d_f, h2_inv_norm, noise_offset);
    float w_b = welsch_weight(d_b, h2_inv_norm, noise_offset);
#if USE_CONFIDENCE
    w_f = w_f * conf_fwd[m];
    w_b = w_b * conf_bwd[m];
#endif
    PIX v_f = read_clamped_line(input, int(x) + qx, int(y) + qy, frame_fwd);
    PIX v_b = read_clamped_line(input, int(x) - qx, int(y) - qy, frame_bwd);
    local_accum = (local_accum + v_f * w_f) + v_b * w_b;
    local_weight_sum = local_weight_sum + (w_f + w_b);
    local_max_weight = max(local_max_weight, max(w_f, w_b));
  }
  barrier();
}

void kernel_main() {
  uint tx = gl_LocalInvocationID.x;
  uint ty = gl_LocalInvocationID.y;
  uint gx = gl_WorkGroupID.x;
  uint gy = gl_WorkGroupID.y;
  uint x = gx * BLOCK_X + tx;
  uint y = gy * BLOCK_Y + ty;
  bool in_frame = x < WIDTH && y < HEIGHT;
  uint l = ty * BLOCK_X + tx;
  int ox = int(gx * BLOCK_X) - int(PATCH_RADIUS);
  int oy = int(gy * BLOCK_Y) - int(PATCH_RADIUS);
  float scale = channel_scale();

  for (uint i = l; i < TILE_SIZE; i += THREADS) {
    int hx = int(i % TILE_W);
    int hy = int(i / TILE_W);
    centre_tile[i] = distance_pixel(clamped_line_index(ox + hx, oy + hy, frame_t));
  }
  barrier();

  PIX local_accum = PIX(0.0f);
  float local_weight_sum = 0.0f;
  float local_max_weight = 0.0f;
  // The block of the thread's own pixel serves both neighbours and every
  // offset; pixels past the last whole block use the last row or column.
  uint m = 0u;
#if USE_CONFIDENCE
  m = min(y / STEP, BLOCKS_Y - 1u) * BLOCKS_X + min(x / STEP, BLOCKS_X - 1u);
#endif
)";

// Adds to what the buffers already hold, so several passes can accumulate into them; the maximum
// is merged with max because it is not a sum. One thread owns each pixel, so no atomics are
// needed.
constexpr std::string_view kTail = R"(
  if (in_frame) {
    uint k = y * WIDTH + x;
    accum[k] = accum[k] + local_accum;
    weight_sum[k] = weight_sum[k] + local_weight_sum;
    max_weight[k] = max(max_weight[k], local_max_weight);
  }
}
)";

// Writes out 17 x 17 = 289 calls, and the preprocessor keeps those inside the radius in use:
// radius 1 leaves 9.
std::string build_body() {
  std::string s(kHead);
  const int span = static_cast<int>(kFusedMaxSearchRadius);
  for (int qy = -span; qy <= span; ++qy) {
    for (int qx = -span; qx <= span; ++qx) {
      // The zero offset needs no special case here, because it compares two different slots. Its
      // guard, SEARCH_SPAN >= 0, holds for every radius, so radius 0 still visits one pair.
      const int ring = std::max(std::abs(qx), std::abs(qy));
      const std::string q = std::to_string(qx) + ", " + std::to_string(qy);
      s += "#if SEARCH_SPAN >= " + std::to_string(ring) + "\n";
      // The text in q supplies the first two arguments, qx and then qy. The call must stay outside
      // any per-thread condition because it contains barriers.
      s += "  visit_pair_offset(" + q +
           ", l, tx, ty, ox, oy, x, y, in_frame, scale, m, local_accum, local_weight_sum, "
           "local_max_weight);\n";
      s += "#endif\n";
    }
  }
  s += kTail;
  return s;
}

}  // namespace

std::string_view fused_pair_window_body() {
  // Built on the first call and kept, so descriptions can hold the view without copying the text.
  static const std::string body = build_body();
  return body;
}

}  // namespace lumivex::core::nlmeans::kernels
