#include "kernels/nlmeans/nlm_accumulate.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/spec_builder.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_accumulate";

// One invocation handles pixel (x, y), its absolute index along x and y;
// threads outside the frame return at once. It reads w_fwd at (x, y) and
// w_bwd at the backward partner (x - q_x, y - q_y) clamped into the frame,
// then accumulate_pair adds both partners (reads clamped only when one lies
// outside the frame) into the accumulators of (x, y). No shared memory. Before
// it runs: the accumulators were cleared for the pass and the weight planes
// written; each pixel is touched by one thread, so no atomics.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  float w_fwd = weights_fwd[y * WIDTH + x];
  uint bx = clamp_coord(int(x) - q_x, WIDTH);
  uint by = clamp_coord(int(y) - q_y, HEIGHT);
  float w_bwd = weights_bwd[by * WIDTH + bx];
  accumulate_pair(x, y, q_x, q_y, frame_fwd, frame_bwd, w_fwd, w_bwd);
}
)";

constexpr gpu::GroupDims kGroup{32, 16, 1};

// Queues one pass through a prepared kernel or through the description (the
// client then looks the kernel up); the binding order lives here once.
template <class Kernel>
gpu::GpuResult<void> queue(gpu::GpuClient& client, const Kernel& kernel,
                           const NlmAccumulateInfo& info, const gpu::BufferView& input,
                           const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                           const gpu::BufferView& weights_fwd, const gpu::BufferView& weights_bwd,
                           const gpu::BufferView& max_weight, uint32_t frame_fwd,
                           uint32_t frame_bwd, int32_t q_x, int32_t q_y) {
  const std::array bindings{input, accum, weight_sum, weights_fwd, weights_bwd, max_weight};
  const std::array<gpu::ScalarValue, 4> scalars{frame_fwd, frame_bwd, q_x, q_y};
  return client.launch(kernel, image_grid(info.width, info.height, kGroup), bindings, scalars);
}

}  // namespace

std::string debug_text(const NlmAccumulateInfo& info) {
  return FieldText("NlmAccumulateInfo")
      .field("n", info.n)
      .field("width", info.width)
      .field("height", info.height)
      .done();
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmAccumulateInfo& info) {
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  const gpu::ElemType pix = *pixel_elem(kName, info.n);
  gpu::KernelSpec spec =
      exact_frame_spec(std::string(kName), kGroup, info.n, info.width, info.height);
  spec.buffers = {{"input_frames", pix, gpu::Access::ReadOnly},
                  {"accum", pix, gpu::Access::ReadWrite},
                  {"weight_sum", gpu::ElemType::Float, gpu::Access::ReadWrite},
                  {"weights_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"weights_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"max_weight", gpu::ElemType::Float, gpu::Access::ReadWrite}};
  spec.scalars = {{"frame_fwd", gpu::ScalarType::Uint},
                  {"frame_bwd", gpu::ScalarType::Uint},
                  {"q_x", gpu::ScalarType::Int},
                  {"q_y", gpu::ScalarType::Int}};
  spec.includes = {kPixelSource, kFrameAccessSource, kAccumulatePairSource};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmAccumulateInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& weights_fwd, const gpu::BufferView& weights_bwd,
                            const gpu::BufferView& max_weight, uint32_t frame_fwd,
                            uint32_t frame_bwd, int32_t q_x, int32_t q_y) {
  return queue(client, kernel, info, input, accum, weight_sum, weights_fwd, weights_bwd, max_weight,
               frame_fwd, frame_bwd, q_x, q_y);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmAccumulateInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& weights_fwd,
                            const gpu::BufferView& weights_bwd, const gpu::BufferView& max_weight,
                            uint32_t frame_fwd, uint32_t frame_bwd, int32_t q_x, int32_t q_y) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return queue(client, *spec, info, input, accum, weight_sum, weights_fwd, weights_bwd, max_weight,
               frame_fwd, frame_bwd, q_x, q_y);
}

}  // namespace lumivex::core::nlmeans::kernels
