// nlm_noise_reduce: the block records that nlm_noise_partial wrote for one
// ring slot, added into the slot's four frame totals of the stream's results
// buffer. One workgroup serves any frame size by striding, and the order of
// every addition is fixed, so the totals do not depend on scheduling.
//
// Owns: NlmNoiseReduceInfo, NlmNoiseReduceArgs and the kernel NlmNoiseReduce
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions. Thread
// safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"

namespace lumivex::core::kernels::noise {

struct NlmNoiseReduce;

struct NlmNoiseReduceInfo {
  using Kernel = NlmNoiseReduce;

  uint32_t block = 256;  // compile-time: threads of the single workgroup, the stride

  friend bool operator==(const NlmNoiseReduceInfo&, const NlmNoiseReduceInfo&) = default;
};

struct NlmNoiseReduceArgs {
  gpu::BufferView partials;
  gpu::BufferView results;
  Scalar<uint32_t> slot;
  Scalar<uint32_t> num_partials;
};

struct NlmNoiseReduce {
  using Args = NlmNoiseReduceArgs;
  static constexpr std::string_view kName = "nlm_noise_reduce";

  static void table(auto& t, auto& info) {
    using A = NlmNoiseReduceArgs;
    t.record("NlmNoiseReduceInfo");
    t.field("block", info.block, as_uint("BLOCK"));
    t.buffer("partials", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::partials,
             "float [>= 4 x num_partials]: the slot's block records", Extent{.elements = 4});
    t.buffer("results", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::results,
             "float [>= 4 x (slot + 1)]: 4 floats per ring slot; only results[4 slot .. 4 slot "
             "+ 3] change",
             Extent{.elements = 4});
    t.scalar("slot", &A::slot, "entry of results written");
    t.scalar("num_partials", &A::num_partials, "block records to add");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmNoiseReduceInfo& info);
  // A single workgroup of `block` threads.
  static gpu::LaunchGrid grid(const NlmNoiseReduceInfo&) { return {.x = 1, .y = 1, .z = 1}; }
};

}  // namespace lumivex::core::kernels::noise
