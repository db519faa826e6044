// nlm_temporal_noise_stats: how the newest frame of a stream's ring differs
// from the frame pushed before it at each block's match (the shift and frame
// the block's matched record names, nlm_temporal_noise_matched), so that the
// picture's motion neither counts as noise nor blurs the texture measured
// from the two frames' mean; one record per 16 x 16 block: per lane the
// sums of the difference d and of d^2, the lane-0 lag sum d(x, y) d(x + 1, y)
// over the block's horizontal pairs, and, when built with luma_fields, four
// quadrant groups of nine words (lane-0 difference sums, level sum, texture,
// level extremes and gradient-tensor sums of each 8 x 8 quadrant). The
// temporal noise reading turns the records into noise levels, a noise curve
// and cell classes.
//
// Owns: NlmTemporalNoiseStatsInfo, its kernel description and its launch.
// Depends on: the GPU runtime's client and kernel descriptions,
// ../helpers.hpp. Thread safety: records and descriptions are values; a
// launch uses the caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "kernels/noise/record_layouts.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::noise {

struct NlmTemporalNoiseStatsArgs;

// Argument record of nlm_temporal_noise_stats, described field by field in
// record_table (nlm_temporal_noise_stats.cpp). The record of block
// b = by x ceil(width / 16) + bx in stats starts at b (2 stored_ch + 37):
// words 0 .. 2 stored_ch the base section, then the quadrant groups (all 0.0
// without luma_fields). Every launch writes every word of every record.
struct NlmTemporalNoiseStatsInfo {
  using Args = NlmTemporalNoiseStatsArgs;  // its launch arguments
  uint64_t n = 1;                          // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;                      // compile-time: frame width
  uint32_t height = 0;                     // compile-time: frame height
  uint32_t stored_ch = 1;                  // compile-time: lanes summed, equal to n
  uint32_t block = 16;                     // compile-time: block side and workgroup side; always 16
  bool luma_fields = false;                // compile-time: also the quadrant groups

  // The record's words (record_layouts.hpp).
  TemporalRecord layout() const { return {stored_ch}; }
  uint32_t record_len() const { return layout().record_len(); }
  friend bool operator==(const NlmTemporalNoiseStatsInfo&,
                         const NlmTemporalNoiseStatsInfo&) = default;
};

// "nlm_temporal_noise_stats_n_" and n: the kernel's build name.
std::string build_name(const NlmTemporalNoiseStatsInfo& info);

// What a launch binds and passes.
struct NlmTemporalNoiseStatsArgs {
  gpu::BufferView input;
  gpu::BufferView matches;
  gpu::BufferView stats;
  uint32_t slot_new = 0;
  uint32_t slot_prev = 0;
};

RecordTable<NlmTemporalNoiseStatsArgs> record_table(const NlmTemporalNoiseStatsInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const NlmTemporalNoiseStatsInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmTemporalNoiseStatsInfo& info);

// Queues one comparison of slot_new with its blocks' matches: one 16 x 16
// workgroup per block.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmTemporalNoiseStatsInfo& info,
                            const NlmTemporalNoiseStatsArgs& args);

}  // namespace lumivex::core::kernels::noise
