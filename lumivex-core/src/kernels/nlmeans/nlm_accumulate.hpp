// nlm_accumulate: the last pass of the separable NL-means path for one spatial
// search offset q. From one weight plane (entry r = the patch weight of the
// pair (r, r + q)) it adds, for every pixel p, the forward partner p + q with
// the weight at p and the backward partner p - q with the weight at p - q
// (clamped into the frame) into the accumulators of p, so one weight plane
// serves both q and -q.
//
// Owns: NlmAccumulateInfo, its kernel description and its launch. Depends on:
// the GPU runtime's client and kernel descriptions, helpers.hpp. Thread
// safety: records and descriptions are values; a launch uses the caller's
// client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_accumulate. Buffers and scalars, in launch order:
//   input        PIX, read        [slots x height x width]  the frame ring
//   accum        PIX, read-write  [height x width]  value accumulator, pixel (x, y) at
//                                 y x width + x
//   weight_sum   float, read-write [height x width]  weight-sum accumulator
//   weights_fwd  float, read      [height x width]  weight plane read at p
//   weights_bwd  float, read      [height x width]  weight plane read at p - q, clamped
//   max_weight   float, read-write [height x width]  largest-weight accumulator
//   frame_fwd    uint             ring slot of the forward partner
//   frame_bwd    uint             ring slot of the backward partner
//   q_x, q_y     int              the offset q
// PIX is a vector of n float lanes. The weights lie in [0, 1].
struct NlmAccumulateInfo {
  uint64_t n = 1;       // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;   // compile-time: frame width
  uint32_t height = 0;  // compile-time: frame height

  friend bool operator==(const NlmAccumulateInfo&, const NlmAccumulateInfo&) = default;
};

// What a launch binds and passes.
struct NlmAccumulateArgs {
  gpu::BufferView input, accum, weight_sum, weights_fwd, weights_bwd, max_weight;
  uint32_t frame_fwd = 0, frame_bwd = 0;
  int32_t q_x = 0, q_y = 0;
};

RecordTable<NlmAccumulateArgs> record_table(const NlmAccumulateInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const NlmAccumulateInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmAccumulateInfo& info);
// The aliasing of a launch that binds one weight plane as both weights_fwd
// and weights_bwd (the single road), as the table marks them.
uint32_t alias_mask(const NlmAccumulateInfo& info);

// Queues one pass of a kernel prepared from kernel_spec(info), skipping the
// key look-up: workgroups of 32 x 16 threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmAccumulateInfo& info, const NlmAccumulateArgs& args);

// Queues one pass: workgroups of 32 x 16 threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmAccumulateInfo& info,
                            const NlmAccumulateArgs& args);

}  // namespace lumivex::core::kernels::nlmeans
