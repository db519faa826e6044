// The one body of the two fused single-window kernels, nlm_fused_single_window
// and nlm_fused_single_window_ref. USE_REFERENCE (bool) picks the buffer the
// patch distances are measured on: input_frames, or the guide ring
// `reference`; the averaged values always come from input_frames.
//
// One invocation denoises pixel (x, y) = (group x BLOCK_X + tx, group y
// BLOCK_Y + ty) of slot frame_t against its own search window, skipping the
// centre offset (the centre pixel enters when the accumulators are finished).
// Shared memory: centre_tile holds the block widened by PATCH_RADIUS on every
// side (HALO_W x HALO_H pixel vectors of the distance frame, clamped reads),
// loaded once; dist_tile holds, for the current offset q, the scaled squared
// distance of every halo position to the position moved by q. Per offset all
// threads fill dist_tile, a barrier, then in-frame threads sum their patch from
// it and add the weighted candidate (clamped read at (x, y) + q) to private
// sums, then a barrier before the next offset overwrites the tile. Threads
// outside the frame never return early: they help fill the tiles and pass
// every barrier, and only skip the sums and the write-out. At the end each
// in-frame thread adds its sums to accum and weight_sum and raises max_weight.
// Before it runs: the workgroup shape is (BLOCK_X, BLOCK_Y, 1), the
// accumulators were cleared for the pass, spatial_offset_lut holds WINDOW^2
// entries.
//
// Owns: the dialect text. Depends on: helpers.hpp (kPixelSource,
// kFrameAccessSource, kDistanceSource, kWeightSource come first). Thread
// safety: a constant.
#pragma once

#include <string_view>

namespace lumivex::core::nlmeans::kernels {

inline constexpr std::string_view kFusedSingleWindowBody = R"(
PIX distance_pixel(uint idx) {
#if USE_REFERENCE
  return reference[idx];
#else
  return input_frames[idx];
#endif
}

void kernel_main() {
  uint tx = gl_LocalInvocationID.x;
  uint ty = gl_LocalInvocationID.y;
  uint gx = gl_WorkGroupID.x;
  uint gy = gl_WorkGroupID.y;
  uint x = gx * BLOCK_X + tx;
  uint y = gy * BLOCK_Y + ty;
  bool in_frame = x < WIDTH && y < HEIGHT;
  uint t = ty * BLOCK_X + tx;
  int ox = int(gx * BLOCK_X) - int(PATCH_RADIUS);
  int oy = int(gy * BLOCK_Y) - int(PATCH_RADIUS);
  float scale = channel_scale();

  for (uint i = t; i < HALO_SIZE; i += BLOCK_X * BLOCK_Y) {
    int hx = int(i % HALO_W);
    int hy = int(i / HALO_W);
    centre_tile[i] = distance_pixel(clamped_line_index(ox + hx, oy + hy, frame_t));
  }
  barrier();

  PIX acc = PIX(0.0f);
  float wsum = 0.0f;
  float wmax = 0.0f;
  for (uint dy = 0u; dy < WINDOW; ++dy) {
    for (uint dx = 0u; dx < WINDOW; ++dx) {
      if (dx != SEARCH_RADIUS || dy != SEARCH_RADIUS) {
        int qx = int(dx) - int(SEARCH_RADIUS);
        int qy = int(dy) - int(SEARCH_RADIUS);
        uint k = dy * WINDOW + dx;
        for (uint i = t; i < HALO_SIZE; i += BLOCK_X * BLOCK_Y) {
          int hx = int(i % HALO_W);
          int hy = int(i / HALO_W);
          PIX c = centre_tile[i];
          PIX v = distance_pixel(clamped_line_index(ox + hx + qx, oy + hy + qy, frame_t));
          dist_tile[i] = line_sum_sq(c - v) * scale;
        }
        barrier();
        if (in_frame) {
          float d = 0.0f;
          for (uint ky = 0u; ky <= 2u * PATCH_RADIUS; ++ky) {
            for (uint kx = 0u; kx <= 2u * PATCH_RADIUS; ++kx) {
              d += dist_tile[(ty + ky) * HALO_W + (tx + kx)];
            }
          }
          float w = welsch_weight(d, h2_inv_norm, spatial_offset_lut[k]);
          PIX v = read_clamped_line(input_frames, int(x) + qx, int(y) + qy, frame_t);
          acc += v * w;
          wsum += w;
          wmax = max(wmax, w);
        }
        barrier();
      }
    }
  }

  if (in_frame) {
    uint p = y * WIDTH + x;
    accum[p] = accum[p] + acc;
    weight_sum[p] = weight_sum[p] + wsum;
    max_weight[p] = max(max_weight[p], wmax);
  }
}
)";

}  // namespace lumivex::core::nlmeans::kernels
