// nlm_noise_reduce: the block records that nlm_noise_partial wrote for one
// ring slot, added into the slot's four frame totals of the stream's results
// buffer. One workgroup serves any frame size by striding, and the order of
// every addition is fixed, so the totals do not depend on scheduling.
//
// Owns: NlmNoiseReduceInfo, its kernel description and its launch. Depends
// on: the GPU runtime's client and kernel descriptions. Thread safety: records
// and descriptions are values; a launch uses the caller's client, which one
// thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::noise {

// Argument record of nlm_noise_reduce. Buffers and scalars, in launch order:
//   partials      float, read     [>= 4 x num_partials]  the slot's block records
//   results       float, written  [>= 4 x (slot + 1)]  4 floats per ring slot; only
//                                 results[4 slot .. 4 slot + 3] change
//   slot          uint            entry of results written
//   num_partials  uint            block records to add
struct NlmNoiseReduceInfo {
  uint32_t block = 256;  // compile-time: threads of the single workgroup, the stride

  friend bool operator==(const NlmNoiseReduceInfo&, const NlmNoiseReduceInfo&) = default;
};

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const NlmNoiseReduceInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmNoiseReduceInfo& info);

// Queues one reduction: a single workgroup of `block` threads.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmNoiseReduceInfo& info,
                            const gpu::BufferView& partials, const gpu::BufferView& results,
                            uint32_t slot, uint32_t num_partials);

}  // namespace lumivex::core::kernels::noise
