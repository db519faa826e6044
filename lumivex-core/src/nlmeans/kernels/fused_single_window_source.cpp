/*
 * Assembles the kernel text at run time from a fixed head, generated visits and a fixed tail. The
 * head stops inside kernel_main with the function still open, the generated calls run there on its
 * locals, and the tail writes the sums out and closes it. Renaming a local in the head therefore
 * means renaming it in the generated calls and in the tail as well.
 */
#include "nlmeans/kernels/fused_single_window_source.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace lumivex::core::nlmeans::kernels {

namespace {

// Threads share the tile fill by striding: with an 8 x 8 block and patch radius 2 the halo has 144
// entries, and thread 5 fills 5, 69 and 133. The tile origin lies PATCH_RADIUS up and left of the
// block, so a patch sum starting at (tx, ty) in tile coordinates is centred on the thread's own
// pixel.
constexpr std::string_view kHead = R"(
PIX distance_pixel(uint idx) {
#if USE_REFERENCE
  return reference[idx];
#else
  return input_frames[idx];
#endif
}

// One search offset q = (qx, qy) with table entry k, for the thread at (tx, ty)
// of its block: the distance tile, a barrier, the patch sum and weight, a
// barrier. Every thread of the group calls it.
void visit_offset(int qx, int qy, uint k, uint t, uint tx, uint ty, int ox, int oy, uint x,
                  uint y, bool in_frame, float scale, INOUT(PIX) acc, INOUT(float) wsum,
                  INOUT(float) wmax) {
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

// The zero offset: the pixel's own patch, at distance 0 and weight 1, so a
// pixel whose every neighbour differs keeps its own value. It needs no
// distance tile and no barrier; every thread calls it in window order.
void visit_centre(uint x, uint y, bool in_frame, INOUT(PIX) acc, INOUT(float) wsum,
                  INOUT(float) wmax) {
  if (in_frame) {
    PIX v = read_clamped_line(input_frames, int(x), int(y), frame_t);
    acc += v;
    wsum += 1.0f;
    wmax = max(wmax, 1.0f);
  }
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
)";

// Each in-frame pixel belongs to one thread of the dispatch, so these read-modify-writes need no
// atomics. The closing brace ends the kernel_main opened in kHead.
constexpr std::string_view kTail = R"(
  if (in_frame) {
    uint p = y * WIDTH + x;
    accum[p] = accum[p] + acc;
    weight_sum[p] = weight_sum[p] + wsum;
    max_weight[p] = max(max_weight[p], wmax);
  }
}
)";

std::string build_body() {
  std::string s(kHead);
  const int span = static_cast<int>(kFusedMaxSearchRadius);
  for (int qy = -span; qy <= span; ++qy) {
    for (int qx = -span; qx <= span; ++qx) {
      // The smallest search radius whose square window contains this offset. Radius 2 keeps rings
      // 0 to 2, which is 25 of the 289 offsets written out.
      const int ring = std::max(std::abs(qx), std::abs(qy));
      if (ring == 0) {
        s += "  visit_centre(x, y, in_frame, acc, wsum, wmax);\n";
        continue;
      }
      const std::string q = std::to_string(qx) + ", " + std::to_string(qy);
      s += "#if SEARCH_SPAN >= " + std::to_string(ring) + "\n";
      // The table index runs row by row over the active window: at radius 2, with WINDOW 5, offset
      // (-1, 2) reads entry (2 + 2) * 5 + (-1 + 2) = 21. The guard above also keeps both sums from
      // going negative before their conversion to uint.
      s += "  visit_offset(" + q + ", uint(" + std::to_string(qy) +
           " + SEARCH_SPAN) * WINDOW + uint(" + std::to_string(qx) +
           " + SEARCH_SPAN), t, tx, ty, ox, oy, x, y, in_frame, scale, acc, wsum, wmax);\n";
      s += "#endif\n";
    }
  }
  s += kTail;
  return s;
}

}  // namespace

std::string_view fused_single_window_body() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // returned view stays valid because the string is never changed afterwards.
  static const std::string body = build_body();
  return body;
}

}  // namespace lumivex::core::nlmeans::kernels
