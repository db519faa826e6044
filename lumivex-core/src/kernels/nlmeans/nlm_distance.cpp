#include "kernels/nlmeans/nlm_distance.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/prepared_launch.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

constexpr std::string_view kName = "nlm_distance";
constexpr std::string_view kRefName = "nlm_distance_ref";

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
//           dist_bwd = frame_bwd at p against the centre at p + q.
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
  dist_fwd[i] = pixel_distance(a, partner(px, py, frame_fwd, inside), s);
  dist_bwd[i] = pixel_distance(b, partner(px, py, frame_t, inside), s);
#else
  dist[i] = pixel_distance(a, partner(px, py, frame_q, inside), s);
#endif
}
)";

}  // namespace

namespace detail {

gpu::GpuResult<gpu::KernelSpec> distance_family_spec(std::string_view name, uint64_t n,
                                                     uint32_t width, uint32_t height,
                                                     uint32_t channels, bool use_reference,
                                                     bool pair) {
  if (auto ok = check_frame(name, n, channels, width, height); !ok) {
    return std::unexpected(ok.error());
  }
  (void)use_reference;  // the caller's table names the ring
  (void)pair;
  gpu::KernelSpec spec;
  spec.name = std::string(name) + "_n_" + std::to_string(n);
  spec.group = kDistanceGroup;
  spec.exact = true;
  spec.includes = {kPixelSource, kFrameAccessSource, kDistanceSource};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<gpu::KernelSpec> distance_spec(const NlmDistanceInfo& info, bool use_reference) {
  auto spec = distance_family_spec(use_reference ? kRefName : kName, info.n, info.width,
                                   info.height, info.channels, use_reference, false);
  if (!spec) return spec;
  const auto walk = [&](auto& t, const NlmDistanceInfo& i) {
    distance_fields(t, "", i, use_reference);
  };
  write_spec(walk, info, *spec);
  return spec;
}

}  // namespace detail

namespace {

constexpr auto kRecord = [](auto& t, const NlmDistanceInfo& info) {
  detail::distance_fields(t, "NlmDistanceInfo", info, false);
};

}  // namespace

RecordTable<NlmDistanceArgs> record_table(const NlmDistanceInfo& info) {
  return collect<NlmDistanceArgs>(kRecord, info);
}

std::string debug_text(const NlmDistanceInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistanceInfo& info) {
  return detail::distance_spec(info, false);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistanceInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& dist, uint32_t frame_t, uint32_t frame_q,
                            int32_t q_x, int32_t q_y) {
  NlmDistanceArgs args;
  args.ring = input;
  args.dist = dist;
  args.frame_t = frame_t;
  args.frame_q = frame_q;
  args.q_x = q_x;
  args.q_y = q_y;
  return launch_record(client, kernel, image_grid(info.width, info.height, kDistanceGroup), kRecord,
                       info, args);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistanceInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& dist,
                            uint32_t frame_t, uint32_t frame_q, int32_t q_x, int32_t q_y) {
  return prepare_and_launch(client, info, input, dist, frame_t, frame_q, q_x, q_y);
}

}  // namespace lumivex::core::kernels::nlmeans
