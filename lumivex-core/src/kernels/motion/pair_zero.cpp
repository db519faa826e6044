#include "kernels/motion/pair_zero.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/zero_fill.hpp"

namespace lumivex::core::kernels::motion {
namespace {

constexpr std::string_view kName = "nlm_mc_pair_zero";

constexpr auto kRecord = [](auto& t, const NlmMcPairZeroInfo& info) {
  t.record("NlmMcPairZeroInfo");
  zero_fill_fields<NlmMcPairZeroArgs>(t, gpu::ElemType::Int, info.length, info.total_threads,
                                      "int [>= length]: the direction field to clear");
};

}  // namespace

NlmMcPairZeroInfo NlmMcPairZeroInfo::for_length(uint32_t length) {
  return NlmMcPairZeroInfo{.length = length, .total_threads = element_total_threads(length)};
}

RecordTable<NlmMcPairZeroArgs> record_table(const NlmMcPairZeroInfo& info) {
  return collect<NlmMcPairZeroArgs>(kRecord, info);
}

std::string debug_text(const NlmMcPairZeroInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcPairZeroInfo& info) {
  gpu::KernelSpec spec = zero_fill_spec(kName, gpu::ElemType::Int);
  write_spec(kRecord, info, spec);
  return spec;
}

gpu::GpuResult<void> launch(MotionLauncher& launcher, const MotionKernel<NlmMcPairZeroInfo>& kernel,
                            const NlmMcPairZeroArgs& args) {
  const NlmMcPairZeroInfo& info = kernel.info;
  auto grid = element_grid(kName, info.length, info.total_threads);
  if (!grid) return std::unexpected(grid.error());
  return launch_record(launcher, kernel, *grid, kRecord, kernel.info, args);
}

}  // namespace lumivex::core::kernels::motion
