// The noise measurements of one ring slot on the device: queueing the block
// residual sums and their reduction, the temporal statistics against the
// previous slot and the clearing of a slot's statistics, and reading a slot's
// records back. Every region starts at a multiple of the storage-buffer
// offset alignment; offsets and lengths are 64-bit.
//
// Owns: NoiseEstimateArgs, run_noise_estimate,
// run_temporal_noise_stats, run_matched_noise_stats, zero_temporal_stats_slot,
// the read-backs of partials, results and statistics, and QueuedRead.
// Depends on: the GPU runtime, kernels/noise, model/frame_shape.hpp
// (model::LaunchTrace, float views), noise/layout.hpp; never on the stream. Thread
// safety: functions of the caller's client, one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/noise/constants.hpp"
#include "kernels/common/device_form.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"

namespace lumivex::core::analysis::noise {

// The spatial measurement of one slot.
struct NoiseEstimateArgs {
  const gpu::GpuBuffer& input;    // the frame ring: ring_len slots of width x height x n floats
  gpu::BufferView partials;       // the measured slot's region of noise_partials
  const gpu::GpuBuffer& results;  // noise_results: 4 floats per ring slot
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 1;  // 1 to 3
  uint32_t n = 1;         // stored lanes: 1, 2 or 4
  uint32_t ring_len = 1;
  uint32_t frame = 0;        // slot measured
  uint32_t slot = 0;         // entry of results written; the same as frame
  kernels::DeviceForm form;  // the block sums' form (the stream's forms)
};

// The descriptions of the kernels the noise stages of a stream launch, for
// compiling them when the stream is built: the block sums and their
// reduction; with `temporal` the matched statistics and their clearing; with
// `luma_fields` too the in-place statistics with their quadrant groups and
// their clearing. The block sums and the temporal statistics in `form`
// (the stream's forms).
// The matched statistics measure every `row_step`-th block row.
Result<std::vector<gpu::KernelSpec>> stage_kernel_specs(uint32_t width, uint32_t height,
                                                        uint32_t channels, uint32_t n,
                                                        bool temporal, bool luma_fields,
                                                        kernels::DeviceForm form,
                                                        uint32_t row_step = 1);

// Queues nlm_noise_partial and then nlm_noise_reduce; nothing waits.
Result<void> run_noise_estimate(gpu::GpuClient& client, const NoiseEstimateArgs& args,
                                model::LaunchTrace* trace = nullptr);

// The view of slot `slot`'s region of a stream's noise_partials buffer.
gpu::BufferView noise_partials_view(const gpu::GpuBuffer& partials, uint32_t width, uint32_t height,
                                    uint32_t slot, uint64_t alignment);

// Reads exactly one slot's block records (after all earlier work).
Result<std::vector<float>> read_noise_partials(gpu::GpuClient& client,
                                               const gpu::GpuBuffer& partials, uint32_t width,
                                               uint32_t height, uint32_t slot, uint64_t alignment);

// Reads the whole results buffer (4 floats per ring slot) after all earlier
// work; a short read is an error.
Result<std::vector<float>> read_noise_results(gpu::GpuClient& client,
                                              const gpu::GpuBuffer& results);

// A read-back queued after all earlier work and waited for later: the view's
// bytes as floats, or the fault that stopped it.
struct QueuedRead {
  gpu::ReadFuture future;
  uint64_t bytes = 0;
};
QueuedRead read_floats_later(gpu::GpuClient& client, const gpu::BufferView& view);
Result<std::vector<float>> wait_floats(QueuedRead& read);

// The geometry of a stream's temporal statistics of one kind.
struct TemporalStatsTarget {
  const gpu::GpuBuffer& stats;  // ring_len regions
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stored_ch = 1;
  uint32_t ring_len = 1;
  uint64_t alignment = 1;
  bool matched = false;   // records of the matched statistics, else of the in-place ones
  uint32_t row_step = 1;  // the matched statistics' block rows measured (MatchedGrid::row_step)
};

// Queues nlm_temporal_noise_stats in `form`: slot_new of the ring against
// its blocks' matches as slot_new's region of `matches` (matched records,
// written before) names them, into slot_new's region of in-place records.
Result<void> run_temporal_noise_stats(gpu::GpuClient& client, const TemporalStatsTarget& target,
                                      const TemporalStatsTarget& matches,
                                      const gpu::GpuBuffer& input, uint32_t slot_new,
                                      uint32_t slot_prev, bool luma_fields,
                                      kernels::DeviceForm form,
                                      model::LaunchTrace* trace = nullptr);

// Queues nlm_temporal_noise_matched in `form`: slot_new of the ring against
// its match in slot_prev within kMatchRadius, into slot_new's region of
// matched records.
Result<void> run_matched_noise_stats(gpu::GpuClient& client, const TemporalStatsTarget& target,
                                     const gpu::GpuBuffer& input, uint32_t slot_new,
                                     uint32_t slot_prev, kernels::DeviceForm form,
                                     model::LaunchTrace* trace = nullptr);

// Queues nlm_temporal_stats_zero over slot `slot`'s region.
Result<void> zero_temporal_stats_slot(gpu::GpuClient& client, const TemporalStatsTarget& target,
                                      uint32_t slot, model::LaunchTrace* trace = nullptr);

// Reads exactly one slot's records (after all earlier work); a fault is
// returned as "temporal noise stats readback failed" with the fault as cause.
Result<std::vector<float>> read_temporal_stats_slot(gpu::GpuClient& client,
                                                    const TemporalStatsTarget& target,
                                                    uint32_t slot);
// The view of one slot's records.
gpu::BufferView temporal_stats_view(const TemporalStatsTarget& target, uint32_t slot);

}  // namespace lumivex::core::analysis::noise
