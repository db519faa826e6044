#include "kernels/noise/nlm_temporal_stats_zero.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/zero_fill.hpp"

namespace lumivex::core::kernels::noise {

namespace {

constexpr std::string_view kName = "nlm_temporal_stats_zero";

constexpr auto kRecord = [](auto& t, const NlmTemporalStatsZeroInfo& info) {
  t.record("NlmTemporalStatsZeroInfo");
  zero_fill_fields<NlmTemporalStatsZeroArgs>(
      t, gpu::ElemType::Float, info.length, info.total_threads,
      "float [>= length]: the slot's region, from its first word");
};

}  // namespace

NlmTemporalStatsZeroInfo NlmTemporalStatsZeroInfo::for_length(uint32_t length) {
  return NlmTemporalStatsZeroInfo{.length = length, .total_threads = element_total_threads(length)};
}

RecordTable<NlmTemporalStatsZeroArgs> record_table(const NlmTemporalStatsZeroInfo& info) {
  return collect<NlmTemporalStatsZeroArgs>(kRecord, info);
}

std::string debug_text(const NlmTemporalStatsZeroInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmTemporalStatsZeroInfo& info) {
  if (auto grid = element_grid(kName, info.length, info.total_threads); !grid) {
    return std::unexpected(grid.error());
  }
  gpu::KernelSpec spec = zero_fill_spec(kName, gpu::ElemType::Float);
  write_spec(kRecord, info, spec);
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmTemporalStatsZeroInfo& info,
                            const NlmTemporalStatsZeroArgs& args) {
  auto grid = element_grid(kName, info.length, info.total_threads);
  if (!grid) return std::unexpected(grid.error());
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_record(client, *spec, *grid, kRecord, info, args);
}

}  // namespace lumivex::core::kernels::noise
