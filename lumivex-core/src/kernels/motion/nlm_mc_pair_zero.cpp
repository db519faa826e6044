/*
 * Describes and launches a kernel that zeroes a buffer of Int elements. The info record pairs the
 * length with a thread total derived from it; kernel_spec and launch both read that pair, so a
 * record built by for_length keeps the kernel and its grid in agreement.
 */
#include "kernels/motion/nlm_mc_pair_zero.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/zero_fill.hpp"

namespace lumivex::core::nlmeans::kernels {
namespace {

constexpr std::string_view kName = "nlm_mc_pair_zero";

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
  return zero_fill_spec(kName, gpu::ElemType::Int, info.length, info.total_threads);
}

gpu::GpuResult<void> launch(MotionLauncher& launcher, const MotionKernel<NlmMcPairZeroInfo>& kernel,
                            const NlmMcPairZeroArgs& args) {
  const NlmMcPairZeroInfo& info = kernel.info;
  auto grid = element_grid(kName, info.length, info.total_threads);
  // A grid error returns before the launcher is called, so dst stays untouched.
  if (!grid) return std::unexpected(grid.error());
  const std::array bindings{args.dst};
  return launcher.launch(kernel, *grid, bindings, {});
}

}  // namespace lumivex::core::nlmeans::kernels
