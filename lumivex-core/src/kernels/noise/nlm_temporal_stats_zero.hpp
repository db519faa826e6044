// nlm_temporal_stats_zero: stores 0.0 into every word of one slot region of
// the temporal statistics buffer, for a frame that has no predecessor to be
// compared with (the first of a stream, a repeated frame).
//
// Owns: NlmTemporalStatsZeroInfo, its kernel description and its launch.
// Depends on: the GPU runtime's client and kernel descriptions. Thread
// safety: records and descriptions are values; a launch uses the caller's
// client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::noise {

// Argument record of nlm_temporal_stats_zero, described field by field in
// record_table (nlm_temporal_stats_zero.cpp).
struct NlmTemporalStatsZeroInfo {
  uint32_t length = 0;         // compile-time: words to clear
  uint32_t total_threads = 0;  // compile-time: grid-stride step, workgroups x 256

  // The record for `length` words: min(ceil(length / 256), 65535) workgroups.
  static NlmTemporalStatsZeroInfo for_length(uint32_t length);
  friend bool operator==(const NlmTemporalStatsZeroInfo&,
                         const NlmTemporalStatsZeroInfo&) = default;
};

// What a launch binds.
struct NlmTemporalStatsZeroArgs {
  gpu::BufferView dst;
};

RecordTable<NlmTemporalStatsZeroArgs> record_table(const NlmTemporalStatsZeroInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const NlmTemporalStatsZeroInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmTemporalStatsZeroInfo& info);

// Queues one clear: total_threads / 256 workgroups of 256 threads.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmTemporalStatsZeroInfo& info,
                            const NlmTemporalStatsZeroArgs& args);

}  // namespace lumivex::core::kernels::noise
