// A CPU model, in double precision, of one output frame of a temporal
// NL-means stream on its fused path, written from the pass's definition: for
// every pixel, the pairs of neighbour frames at each temporal distance (the
// patch against the patch at p + q in the earlier frame and at p - q in the
// later one, for every offset q of the window, counting only the positions
// whose pixel and candidate lie inside the frame, scaled by the patch's size
// over their number, a candidate outside the frame weighing nothing,
// weighted with the one noise offset of the stream), the centre frame
// against itself (weighted with the per-offset table of noise offsets,
// noise_offset (1 - rho^|q|), every offset but the zero one), a neighbour
// that only copies the frame beside it toward the centre (padding the clip's
// end) weighing nothing, and the finish, which gives the centre pixel
// self_weight times the largest weight, that largest weight starting at
// centre_floor. Every other read clamps its coordinates into the frame. It
// shares no code with the kernels or the stream's table.
//
// Owns: HqFrame, model_hq_frame. Depends on: the standard library. Thread
// safety: a pure function.
#pragma once

#include <cstdint>
#include <vector>

namespace lumivex::test::streams::nlmeans {

struct HqFrame {
  uint32_t width = 0, height = 0, channels = 1, lanes = 1;
  uint32_t radius = 1, search_radius = 2, patch_radius = 2;
  std::vector<float> ring;  // 2r + 1 slots of width x height pixels of `lanes` floats
  // Ring slot of the frame at temporal distance d from the centre, d = -r .. r.
  std::vector<uint32_t> slot_at;  // index d + r
  // Whether the frame at distance d copies the one beside it toward the
  // centre; empty: none does.
  std::vector<bool> copies;  // index d + r
  double h2_inv_norm = 0.0, noise_offset = 0.0, correlation = 0.0, self_weight = 1.0;
  double centre_floor = 0.0;
};

// The output frame, `channels` values per pixel, pixel-major.
std::vector<double> model_hq_frame(const HqFrame& f);

}  // namespace lumivex::test::streams::nlmeans
