/*
 * Builds the kernel that fills a float region with 0.0, its thread total derived from the word
 * count and checked before a spec is returned.
 */
#include "kernels/noise/nlm_temporal_stats_zero.hpp"

#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/zero_fill.hpp"

namespace lumivex::core::kernels::noise {

NlmTemporalStatsZeroInfo NlmTemporalStatsZeroInfo::for_length(uint32_t length) {
  // For example, 1000 words take 4 workgroups of 256, so total_threads is 1024.
  return NlmTemporalStatsZeroInfo{.length = length, .total_threads = element_total_threads(length)};
}

gpu::GpuResult<gpu::KernelSpec> NlmTemporalStatsZero::describe(
    const NlmTemporalStatsZeroInfo& info) {
  // Only the error matters here; grid() computes the same grid again for the launch.
  if (auto grid = element_grid(kName, info.length, info.total_threads); !grid) {
    return std::unexpected(grid.error());
  }
  return zero_fill_spec(kName, gpu::ElemType::Float);
}

}  // namespace lumivex::core::kernels::noise
