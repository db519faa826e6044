#include "kernels/nlmeans/nlm_finish.hpp"

#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

// One invocation finishes pixel (x, y), its absolute index along x and y;
// threads outside the frame return at once. wc = wref x max(max_weight,
// centre_floor), total = wc + weight_sum; when total > 1e-30 (an ordered
// test, so NaN fails) each real lane is ((centre x wc) + acc) x (1 / total),
// in that grouping (the kernel is exact), else the centre lane. Spare lanes
// are 0.0. No shared memory.
// Before it runs: every producer of the pass has added into the accumulators.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  uint p = y * WIDTH + x;
  uint ci = ((center_frame * HEIGHT) + y) * WIDTH + x;
  uint oi = ((output_frame * HEIGHT) + y) * WIDTH + x;
  PIX centre = input_frames[ci];
  PRECISE PIX acc = accum[p];
  PRECISE float wsum = weight_sum[p];
  float wmax = max(max_weight[p], centre_floor);
  PRECISE float wc = wref * wmax;
  PRECISE float total = wc + wsum;
  PRECISE PIX res = PIX(0.0f);
  if (total > 1e-30f) {
    PRECISE float inv = 1.0f / total;
#if LANES == 1
    res = ((centre * wc) + acc) * inv;
#else
    for (int c = 0; c < CHANNELS; ++c) {
      res[c] = ((centre[c] * wc) + acc[c]) * inv;
    }
#endif
  } else {
#if LANES == 1
    res = centre;
#else
    for (int c = 0; c < CHANNELS; ++c) {
      res[c] = centre[c];
    }
#endif
  }
  output_frames[oi] = res;
}
)";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> NlmFinish::describe(const NlmFinishInfo& info) {
  if (auto ok = check_frame(kName, info.n, info.channels, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.exact = true;
  spec.includes = {kPixelSource};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::nlmeans
