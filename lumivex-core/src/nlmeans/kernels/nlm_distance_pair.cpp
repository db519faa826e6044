#include "nlmeans/kernels/nlm_distance_pair.hpp"

#include <array>
#include <string>
#include <string_view>

#include "nlmeans/kernels/launch_shape.hpp"
#include "nlmeans/kernels/prepared_launch.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_distance_pair";
constexpr std::string_view kRefName = "nlm_distance_pair_ref";

// One invocation writes entry (x, y) of both planes, (x, y) its absolute
// index; threads outside the frame return at once. It reads pixel (x, y) of
// the centre slot and of the backward slot plainly, then the partner position
// (x + q_x, y + q_y) of the forward slot and of the centre slot, plainly when
// it lies in the frame and clamped otherwise (one flag for both reads). The
// forward entry compares centre(p) with forward(p + q), the backward entry
// backward(p) with centre(p + q). No shared memory, no barrier. Before it
// runs: the ring holds the three slots.
constexpr std::string_view kBody = R"(
#if USE_REFERENCE
#define DISTANCE_FRAMES reference
#else
#define DISTANCE_FRAMES input_frames
#endif

void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  float s = channel_scale();
  PIX a = read_line(DISTANCE_FRAMES, x, y, frame_t);
  PIX b = read_line(DISTANCE_FRAMES, x, y, frame_bwd);
  int px = int(x) + q_x;
  int py = int(y) + q_y;
  bool inside = px >= 0 && px < int(WIDTH) && py >= 0 && py < int(HEIGHT);
  PIX c;
  PIX d;
  if (inside) {
    c = read_line(DISTANCE_FRAMES, uint(px), uint(py), frame_fwd);
    d = read_line(DISTANCE_FRAMES, uint(px), uint(py), frame_t);
  } else {
    c = read_clamped_line(DISTANCE_FRAMES, px, py, frame_fwd);
    d = read_clamped_line(DISTANCE_FRAMES, px, py, frame_t);
  }
  PRECISE float fwd = line_sum_sq(a - c);
  fwd = fwd * s;
  PRECISE float bwd = line_sum_sq(b - d);
  bwd = bwd * s;
  uint i = y * WIDTH + x;
  dist_fwd[i] = fwd;
  dist_bwd[i] = bwd;
}
)";

}  // namespace

namespace detail {

gpu::GpuResult<gpu::KernelSpec> distance_pair_spec(const NlmDistancePairInfo& info,
                                                   bool use_reference) {
  auto spec = distance_family_spec(use_reference ? kRefName : kName, info.n, info.width,
                                   info.height, info.channels, use_reference);
  if (!spec) return spec;
  spec->buffers.push_back({"dist_fwd", gpu::ElemType::Float, gpu::Access::WriteOnly});
  spec->buffers.push_back({"dist_bwd", gpu::ElemType::Float, gpu::Access::WriteOnly});
  spec->scalars = {{"frame_t", gpu::ScalarType::Uint},
                   {"frame_fwd", gpu::ScalarType::Uint},
                   {"frame_bwd", gpu::ScalarType::Uint},
                   {"q_x", gpu::ScalarType::Int},
                   {"q_y", gpu::ScalarType::Int}};
  spec->body = kBody;
  return spec;
}

}  // namespace detail

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistancePairInfo& info) {
  return detail::distance_pair_spec(info, false);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistancePairInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& dist_fwd, const gpu::BufferView& dist_bwd,
                            uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd, int32_t q_x,
                            int32_t q_y) {
  const std::array bindings{input, dist_fwd, dist_bwd};
  const std::array<gpu::ScalarValue, 5> scalars{frame_t, frame_fwd, frame_bwd, q_x, q_y};
  return client.launch(kernel, image_grid(info.width, info.height, kDistanceGroup), bindings,
                       scalars);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistancePairInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& dist_fwd,
                            const gpu::BufferView& dist_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, int32_t q_x, int32_t q_y) {
  return prepare_and_launch(client, info, input, dist_fwd, dist_bwd, frame_t, frame_fwd, frame_bwd,
                            q_x, q_y);
}

}  // namespace lumivex::core::nlmeans::kernels
