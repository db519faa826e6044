#include "kernels/nlmeans/nlm_distance.hpp"

#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

// The one body of the distance family. One invocation writes entry (x, y),
// its absolute index along x and y, of its plane (single) or of both planes
// (PAIR); threads outside the frame return at once. It reads pixels at (x, y)
// plainly and the partner position (x + q_x, y + q_y) plainly when it lies in
// the frame and clamped to the nearest edge pixel otherwise (one test for
// every partner read, so interior pixels pay no clamping). An entry is the
// sum of the squared differences of the first CHANNELS lanes times
// channel_scale.
//   single: dist = the pixel of slot frame_t against the partner of frame_q;
//   pair:   dist_fwd = centre (frame_t) at p against frame_fwd at p + q, and
//           dist_bwd = frame_bwd at p against the centre at p + q, both 0
//           where p + q lies outside the frame: a neighbour's patch distance
//           leaves out the positions past the edge (pair_count_source.hpp).
// No shared memory, no barrier. Before it runs: the ring (input_frames, or
// reference for the guide forms) holds the slots.
constexpr std::string_view kBody = R"(
#if USE_REFERENCE
#define DISTANCE_FRAMES reference
#else
#define DISTANCE_FRAMES input_frames
#endif

// The partner at (px, py) of slot `slot`, clamped when outside the frame.
PIX partner(int px, int py, uint slot, bool inside) {
  PIX v;
  if (inside) {
    v = read_line(DISTANCE_FRAMES, uint(px), uint(py), slot);
  } else {
    v = read_clamped_line(DISTANCE_FRAMES, px, py, slot);
  }
  return v;
}

float pixel_distance(PIX a, PIX b, float s) {
  PRECISE float d = line_sum_sq(a - b);
  d = d * s;
  return d;
}

void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  float s = channel_scale();
  int px = int(x) + q_x;
  int py = int(y) + q_y;
  bool inside = px >= 0 && px < int(WIDTH) && py >= 0 && py < int(HEIGHT);
  uint i = y * WIDTH + x;
  PIX a = read_line(DISTANCE_FRAMES, x, y, frame_t);
#if PAIR
  PIX b = read_line(DISTANCE_FRAMES, x, y, frame_bwd);
  float e_f = pixel_distance(a, partner(px, py, frame_fwd, inside), s);
  float e_b = pixel_distance(b, partner(px, py, frame_t, inside), s);
  dist_fwd[i] = inside ? e_f : 0.0f;
  dist_bwd[i] = inside ? e_b : 0.0f;
#else
  dist[i] = pixel_distance(a, partner(px, py, frame_q, inside), s);
#endif
}
)";

}  // namespace

namespace detail {

gpu::GpuResult<gpu::KernelSpec> distance_family_spec(std::string_view name, uint64_t n,
                                                     uint32_t width, uint32_t height,
                                                     uint32_t channels) {
  if (auto ok = check_frame(name, n, channels, width, height); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = std::string(name) + "_n_" + std::to_string(n);
  spec.group = kDistanceGroup;
  spec.exact = true;
  spec.includes = {kPixelSource, kFrameAccessSource, kDistanceSource};
  spec.body = kBody;
  return spec;
}

}  // namespace detail

gpu::GpuResult<gpu::KernelSpec> NlmDistance::describe(const NlmDistanceInfo& info) {
  return detail::distance_family_spec(name(info), info.n, info.width, info.height, info.channels);
}

}  // namespace lumivex::core::kernels::nlmeans
