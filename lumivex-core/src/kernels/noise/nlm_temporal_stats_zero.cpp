#include "kernels/noise/nlm_temporal_stats_zero.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_temporal_stats_zero";

// One invocation starts at its absolute index along x and stores 0.0 every
// TOTAL_THREADS words below LENGTH, so each word has one writer. No shared
// memory. Before it runs: the view holds LENGTH words.
constexpr std::string_view kBody = R"(
void kernel_main() {
  for (uint i = gl_GlobalInvocationID.x; i < LENGTH; i += TOTAL_THREADS) {
    dst[i] = 0.0f;
  }
}
)";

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
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {kElementGroupSize, 1, 1};
  spec.buffers = {{"dst", gpu::ElemType::Float, gpu::Access::WriteOnly}};
  spec.consts = {const_u32("LENGTH", info.length), const_u32("TOTAL_THREADS", info.total_threads)};
  spec.body = kBody;
  return spec;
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
