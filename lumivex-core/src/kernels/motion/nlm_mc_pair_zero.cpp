#include "kernels/motion/nlm_mc_pair_zero.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::nlmeans::kernels {
namespace {

constexpr std::string_view kName = "nlm_mc_pair_zero";

// One invocation clears elements i, i + TOTAL_THREADS, ... below LENGTH, i
// its absolute index along x. No shared memory. Before it runs: dst holds at
// least LENGTH elements.
constexpr std::string_view kBody = R"(
void kernel_main() {
  for (uint i = gl_GlobalInvocationID.x; i < LENGTH; i += TOTAL_THREADS) {
    dst[i] = 0;
  }
}
)";

}  // namespace

NlmMcPairZeroInfo NlmMcPairZeroInfo::for_length(uint32_t length) {
  return NlmMcPairZeroInfo{length, element_total_threads(length)};
}

std::string debug_text(const NlmMcPairZeroInfo& info) {
  return FieldText("NlmMcPairZeroInfo")
      .field("length", info.length)
      .field("total_threads", info.total_threads)
      .done();
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcPairZeroInfo& info) {
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {kElementGroupSize, 1, 1};
  spec.buffers = {{"dst", gpu::ElemType::Int, gpu::Access::WriteOnly}};
  spec.consts = {const_u32("LENGTH", info.length), const_u32("TOTAL_THREADS", info.total_threads)};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(MotionLauncher& launcher, const MotionKernel<NlmMcPairZeroInfo>& kernel,
                            const NlmMcPairZeroArgs& args) {
  const NlmMcPairZeroInfo& info = kernel.info;
  auto grid = element_grid(kName, info.length, info.total_threads);
  if (!grid) return std::unexpected(grid.error());
  const std::array bindings{args.dst};
  return launcher.launch(kernel, *grid, bindings, {});
}

}  // namespace lumivex::core::nlmeans::kernels
