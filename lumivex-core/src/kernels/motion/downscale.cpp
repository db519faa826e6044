#include "kernels/motion/downscale.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::motion {
namespace {

// One invocation writes destination element (x, y), its absolute index along
// x and y; threads outside the destination return at once. The four taps
// (x0, y0), (x1, y0), (x0, y1), (x1, y1) are added in that order and the sum
// times 0.25 is stored (the kernel is exact). No shared memory. Before it
// runs: the source plane is complete.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= DST_WIDTH || y >= DST_HEIGHT) {
    return;
  }
  uint x0 = 2u * x;
  uint y0 = 2u * y;
  uint x1 = x0 + 1u < SRC_WIDTH ? x0 + 1u : x0;
  uint y1 = y0 + 1u < SRC_HEIGHT ? y0 + 1u : y0;
  uint base = src_frame * SRC_WIDTH * SRC_HEIGHT;
  float a = src[base + y0 * SRC_WIDTH + x0];
  float b = src[base + y0 * SRC_WIDTH + x1];
  float c = src[base + y1 * SRC_WIDTH + x0];
  float d = src[base + y1 * SRC_WIDTH + x1];
  PRECISE float s = ((a + b) + c) + d;
  PRECISE float mean = s * 0.25;
  dst[(dst_frame * DST_HEIGHT + y) * DST_WIDTH + x] = mean;
}
)";

bool halves(uint32_t src, uint32_t dst) {
  return src >= 1 && dst >= 1 && 2 * (uint64_t{dst} - 1) <= uint64_t{src} - 1;
}

}  // namespace

gpu::GpuResult<gpu::KernelSpec> NlmMcDownscale::describe(const NlmMcDownscaleInfo& info) {
  if (!halves(info.src_width, info.dst_width) || !halves(info.src_height, info.dst_height)) {
    return record_fault(kName, "a " + std::to_string(info.dst_width) + "x" +
                                   std::to_string(info.dst_height) + " level is not a halving of " +
                                   std::to_string(info.src_width) + "x" +
                                   std::to_string(info.src_height));
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

}  // namespace lumivex::core::kernels::motion
