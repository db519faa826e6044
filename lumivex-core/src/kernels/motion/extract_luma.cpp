#include "kernels/motion/extract_luma.hpp"

#include <array>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::motion {
namespace {

// One invocation copies pixel (x, y), its absolute index along x and y;
// threads outside the frame return at once. No shared memory, no barrier.
// Before it runs: slot src_frame of src holds the frame.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  PIX v = src[(src_frame * HEIGHT + y) * WIDTH + x];
#if LANES == 1
  dst[(dst_frame * HEIGHT + y) * WIDTH + x] = v;
#else
  dst[(dst_frame * HEIGHT + y) * WIDTH + x] = v.x;
#endif
}
)";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> NlmMcExtractLuma::describe(const NlmMcExtractLumaInfo& info) {
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.includes = {kPixelSource};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::motion
