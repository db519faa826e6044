// nlm_temporal_stats_zero: stores 0.0 into every word of one slot region of
// the temporal statistics buffer, for a frame that has no predecessor to be
// compared with (the first of a stream, a repeated frame).
//
// Owns: NlmTemporalStatsZeroInfo, NlmTemporalStatsZeroArgs and the kernel
// NlmTemporalStatsZero (kernel.hpp). Depends on: the GPU runtime's client and
// kernel descriptions. Thread safety: records and descriptions are values; a
// launch uses the caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/zero_fill.hpp"

namespace lumivex::core::kernels::noise {

struct NlmTemporalStatsZero;

struct NlmTemporalStatsZeroInfo {
  using Kernel = NlmTemporalStatsZero;

  uint32_t length = 0;         // compile-time: words to clear
  uint32_t total_threads = 0;  // compile-time: grid-stride step, workgroups x 256

  // The record for `length` words: min(ceil(length / 256), 65535) workgroups.
  static NlmTemporalStatsZeroInfo for_length(uint32_t length);
  friend bool operator==(const NlmTemporalStatsZeroInfo&,
                         const NlmTemporalStatsZeroInfo&) = default;
};

struct NlmTemporalStatsZeroArgs {
  gpu::BufferView dst;
};

struct NlmTemporalStatsZero {
  using Args = NlmTemporalStatsZeroArgs;
  static constexpr std::string_view kName = "nlm_temporal_stats_zero";

  static void table(auto& t, auto& info) {
    t.record("NlmTemporalStatsZeroInfo");
    zero_fill_fields<NlmTemporalStatsZeroArgs>(
        t, info, gpu::ElemType::Float, "float [>= length]: the slot's region, from its first word");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmTemporalStatsZeroInfo& info);
  // total_threads / 256 workgroups of 256 threads.
  static gpu::GpuResult<gpu::LaunchGrid> grid(const NlmTemporalStatsZeroInfo& info) {
    return element_grid(kName, info.length, info.total_threads);
  }
};

}  // namespace lumivex::core::kernels::noise
