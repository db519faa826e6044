#include "kernels/noise/nlm_temporal_stats_zero.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/zero_fill.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_temporal_stats_zero";

}  // namespace

NlmTemporalStatsZeroInfo NlmTemporalStatsZeroInfo::for_length(uint32_t length) {
  return NlmTemporalStatsZeroInfo{length, element_total_threads(length)};
}

std::string debug_text(const NlmTemporalStatsZeroInfo& info) {
  return FieldText("NlmTemporalStatsZeroInfo")
      .field("length", info.length)
      .field("total_threads", info.total_threads)
      .done();
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmTemporalStatsZeroInfo& info) {
  if (auto grid = element_grid(kName, info.length, info.total_threads); !grid) {
    return std::unexpected(grid.error());
  }
  return zero_fill_spec(kName, gpu::ElemType::Float, info.length, info.total_threads);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmTemporalStatsZeroInfo& info,
                            const gpu::BufferView& dst) {
  auto grid = element_grid(kName, info.length, info.total_threads);
  if (!grid) return std::unexpected(grid.error());
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  const std::array bindings{dst};
  return client.launch(*spec, *grid, bindings, {});
}

}  // namespace lumivex::core::nlmeans::kernels
