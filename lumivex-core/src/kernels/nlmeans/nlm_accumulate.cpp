#include "kernels/nlmeans/nlm_accumulate.hpp"

#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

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

// The record's table: the binding order lives here once.

}  // namespace

gpu::GpuResult<gpu::KernelSpec> NlmAccumulate::describe(const NlmAccumulateInfo& info) {
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.exact = true;
  spec.includes = {kPixelSource, kFrameAccessSource, kAccumulatePairSource};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::nlmeans
