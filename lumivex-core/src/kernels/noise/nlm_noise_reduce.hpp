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

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::noise {

struct NlmNoiseReduceArgs;

// Argument record of nlm_noise_reduce, described field by field in
// record_table (nlm_noise_reduce.cpp).
struct NlmNoiseReduceInfo {
  using Args = NlmNoiseReduceArgs;  // its launch arguments

  uint32_t block = 256;  // compile-time: threads of the single workgroup, the stride

  friend bool operator==(const NlmNoiseReduceInfo&, const NlmNoiseReduceInfo&) = default;
};

// What a launch binds and passes.
struct NlmNoiseReduceArgs {
  gpu::BufferView partials;
  gpu::BufferView results;
  uint32_t slot = 0;
  uint32_t num_partials = 0;
};

RecordTable<NlmNoiseReduceArgs> record_table(const NlmNoiseReduceInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const NlmNoiseReduceInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmNoiseReduceInfo& info);

// Queues one reduction: a single workgroup of `block` threads.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmNoiseReduceInfo& info,
                            const NlmNoiseReduceArgs& args);

}  // namespace lumivex::core::kernels::noise
