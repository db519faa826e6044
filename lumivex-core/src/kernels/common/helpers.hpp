// Device functions shared by the kernel families (the NL-means, noise and
// collaborative kernels), as dialect includes. A kernel lists the includes it
// uses, in this order, before its body; each include needs the compile-time
// values named in its comment, so a kernel that lacks one leaves it out.
//
// GLSL cannot pass a storage buffer to a function, so the two frame readers
// are macros over index functions: `read_line(frames, x, y, slot)` reads the
// pixel vector of any buffer, and the arithmetic lives in functions.
//
// Owns: the dialect text of the shared device functions. Depends on: nothing
// (the text follows lumivex-gpu's dialect contract). Thread safety: constants.
#pragma once

#include <string_view>

namespace lumivex::core::kernels {

// PIX, the pixel vector of LANES float lanes (int constant 1, 2 or 4);
// PIX(s) fills every lane with s.
inline constexpr std::string_view kPixelSource = R"(
#if LANES == 1
#define PIX float
#elif LANES == 2
#define PIX vec2
#else
#define PIX vec4
#endif
)";

// shuffle_pix(v, lane): v of lane `lane` of this group of eight, lane by
// lane of the pixel (a shuffle moves scalars only). Needs the pixel source
// and the eight-lane subgroups.
inline constexpr std::string_view kPixelShuffleSource = R"(
PIX shuffle_pix(PIX v, uint lane) {
#if LANES == 1
  return shuffle8(v, lane);
#elif LANES == 2
  return vec2(shuffle8(v.x, lane), shuffle8(v.y, lane));
#else
  return vec4(shuffle8(v.x, lane), shuffle8(v.y, lane), shuffle8(v.z, lane), shuffle8(v.w, lane));
#endif
}
)";

// Frame access: clamp_coord, line_index, clamped_line_index and the readers
// read_line and read_clamped_line. Needs WIDTH and HEIGHT (uint constants).
// Indices are 32-bit unsigned: slot, then row, then column, in this order.
inline constexpr std::string_view kFrameAccessSource = R"(
// v clamped into [0, size - 1]; the comparison with size is signed, so any
// negative coordinate maps to 0 and any coordinate past the edge to size - 1.
uint clamp_coord(int v, uint size) {
  uint r = uint(v);
  if (v < 0) {
    r = 0u;
  } else {
    if (v >= int(size)) {
      r = size - 1u;
    }
  }
  return r;
}

// Element of pixel (x, y) of ring slot `slot`; no bounds check.
uint line_index(uint x, uint y, uint slot) {
  uint i = slot * HEIGHT;
  i = i + y;
  i = i * WIDTH;
  i = i + x;
  return i;
}

// Element of the pixel nearest to (x, y) inside the frame, in slot `slot`.
uint clamped_line_index(int x, int y, uint slot) {
  uint cx = clamp_coord(x, WIDTH);
  uint cy = clamp_coord(y, HEIGHT);
  return line_index(cx, cy, slot);
}

#define read_line(frames, x, y, slot) (frames[line_index((x), (y), (slot))])
#define read_clamped_line(frames, x, y, slot) (frames[clamped_line_index((x), (y), (slot))])
)";

// Pixel distances: line_sum_sq and channel_scale. Needs LANES and CHANNELS
// (int constants, CHANNELS <= LANES); comes after kPixelSource.
inline constexpr std::string_view kDistanceSource = R"(
// Sum of the squares of lanes 0 .. CHANNELS - 1, in lane order; a spare
// fourth lane never enters a distance.
float line_sum_sq(PIX v) {
  float acc = 0.0f;
#if LANES == 1
  acc = acc + v * v;
#else
  acc = acc + v.x * v.x;
#if CHANNELS >= 2
  acc = acc + v.y * v.y;
#endif
#if CHANNELS >= 3
  acc = acc + v.z * v.z;
#endif
#endif
  return acc;
}

// 3 / CHANNELS for one, two and three channels, so one difference in every
// channel weighs the same whatever the channel count.
float channel_scale() {
  float s = 1.0f;
#if CHANNELS == 2
  s = 1.5f;
#elif CHANNELS == 1
  s = 3.0f;
#endif
  return s;
}
)";

// The patch weight exp(-max(d - noise_offset, 0) * inv_norm): exactly 1 at or
// below the offset. Needs nothing.
inline constexpr std::string_view kWeightSource = R"(
float welsch_weight(float d, float inv_norm, float noise_offset) {
  float t = d - noise_offset;
  float m = max(t, 0.0f);
  m = -m;
  float p = m * inv_norm;
  return exp(p);
}
)";

// accumulate_pair: adds the forward partner (x + dx, y + dy) of slot
// frame_fwd with weight w_fwd and the backward partner (x - dx, y - dy) of
// slot frame_bwd with weight w_bwd into the accumulators of pixel (x, y).
// Needs the buffers input_frames (PIX, read), accum (PIX), weight_sum and
// max_weight (float, read and written), kPixelSource and kFrameAccessSource.
// The caller keeps (x, y) inside the frame; the kernel is built exact, so the
// grouping of the sums below is the one the device computes.
inline constexpr std::string_view kAccumulatePairSource = R"(
void accumulate_pair(uint x, uint y, int dx, int dy, uint frame_fwd, uint frame_bwd,
                     float w_fwd, float w_bwd) {
  int xf = int(x) + dx;
  int yf = int(y) + dy;
  int xb = int(x) - dx;
  int yb = int(y) - dy;
  bool inside = xf >= 0 && xf < int(WIDTH) && yf >= 0 && yf < int(HEIGHT) && xb >= 0 &&
                xb < int(WIDTH) && yb >= 0 && yb < int(HEIGHT);
  PIX fwd;
  if (inside) {
    fwd = read_line(input_frames, uint(xf), uint(yf), frame_fwd);
  } else {
    fwd = read_clamped_line(input_frames, xf, yf, frame_fwd);
  }
  PIX bwd;
  if (inside) {
    bwd = read_line(input_frames, uint(xb), uint(yb), frame_bwd);
  } else {
    bwd = read_clamped_line(input_frames, xb, yb, frame_bwd);
  }
  uint p = y * WIDTH + x;
  max_weight[p] = max(max(w_fwd, w_bwd), max_weight[p]);
  PRECISE PIX sum = accum[p] + fwd * w_fwd;
  sum = sum + bwd * w_bwd;
  accum[p] = sum;
  PRECISE float pair = w_fwd + w_bwd;
  PRECISE float total = weight_sum[p] + pair;
  weight_sum[p] = total;
}
)";

}  // namespace lumivex::core::kernels
