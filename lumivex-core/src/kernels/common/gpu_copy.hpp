// gpu_copy: copies one run of 32-bit floats from one buffer into another (or
// into the same one), each side from its own element offset. The stream uses
// it to repeat a ring slot into the next one and to seed the centre slot of
// the motion-compensated rings.
//
// Owns: GpuCopyInfo, its kernel description and its launch. Depends on: the
// GPU runtime's client and kernel descriptions. Thread safety: records and
// descriptions are values; a launch uses the caller's client, which one
// thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels {

// Argument record of gpu_copy, described field by field in record_table
// (gpu_copy.cpp). Source and destination ranges are disjoint or identical,
// never partly overlapping (the result would depend on thread order).
struct GpuCopyInfo {
  uint32_t length = 0;         // compile-time: floats to copy
  uint32_t total_threads = 0;  // compile-time: grid-stride step, workgroups x 256

  // The record of a copy of `length` floats with its launch-shape step.
  static GpuCopyInfo for_length(uint32_t length);
  friend bool operator==(const GpuCopyInfo&, const GpuCopyInfo&) = default;
};

// What a launch binds and passes.
struct GpuCopyArgs {
  gpu::BufferView src, dst;
  uint32_t src_offset = 0, dst_offset = 0;
};

// The record's table: its description, bindings and text.
RecordTable<GpuCopyArgs> record_table(const GpuCopyInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const GpuCopyInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const GpuCopyInfo& info);

// Queues one copy: (total_threads / 256) workgroups of 256 threads.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const GpuCopyInfo& info,
                            const GpuCopyArgs& args);

// The views and scalars of a copy in the table's order, for a launcher other
// than a client (the motion stages queue the centre copy through theirs);
// `args` must outlive the result.
Binder<GpuCopyArgs> bind(const GpuCopyInfo& info, const GpuCopyArgs& args);

}  // namespace lumivex::core::kernels
