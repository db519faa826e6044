// gpu_zero_buffers: clears the three NL-means accumulators of a stream
// (accum, weight_sum, max_weight) to 0.0 in one launch, before every
// accumulation pass.
//
// Owns: GpuZeroBuffersInfo, its kernel description and its launch. Depends
// on: the GPU runtime's client and kernel descriptions. Thread safety: records
// and descriptions are values; a launch uses the caller's client, which one
// thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/checked_size.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels {

// Argument record of gpu_zero_buffers, described field by field in
// record_table (gpu_zero_buffers.cpp). accum_len >= weight_len (accum_len =
// width x height x N, weight_len = width x height).
struct GpuZeroBuffersInfo {
  uint32_t accum_len = 0;      // compile-time: floats of accum to clear
  uint32_t weight_len = 0;     // compile-time: floats of weight_sum and max_weight
  uint32_t total_threads = 0;  // compile-time: grid-stride step, workgroups x 256

  // The record for a frame of `pixels` pixels with `lanes` floats per pixel;
  // the grid follows accum, the longer length. Refused when accum's length
  // does not fit 32 bits.
  static gpu::GpuResult<GpuZeroBuffersInfo> for_frame(CheckedSize pixels, uint32_t lanes);
  friend bool operator==(const GpuZeroBuffersInfo&, const GpuZeroBuffersInfo&) = default;
};

// What a launch binds (no scalars).
struct GpuZeroBuffersArgs {
  gpu::BufferView accum, weight_sum, max_weight;
};

RecordTable<GpuZeroBuffersArgs> record_table(const GpuZeroBuffersInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const GpuZeroBuffersInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const GpuZeroBuffersInfo& info);

// Queues one clear: (total_threads / 256) workgroups of 256 threads.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const GpuZeroBuffersInfo& info,
                            const GpuZeroBuffersArgs& args);

}  // namespace lumivex::core::kernels
