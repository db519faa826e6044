// nlm_vweight_pair_accumulate: the last pass of the pair road for one offset
// pair (+q towards slot frame_fwd, -q towards slot frame_bwd). Per pixel p it
// sums the forward horizontal-sum plane over the 2P + 1 rows around p and the
// backward plane over the 2P + 1 rows around p - q (where the backward
// distances of centre p are stored), both windows clamped into the frame,
// turns both sums into Welsch weights, scales them by the confidence of p's
// motion block when built with use_confidence, and adds the forward partner
// p + q and the backward partner p - q into the accumulators of p. It takes
// the place of nlm_vertical_weight and nlm_accumulate on the pair road: the
// weights never leave registers.
//
// Near the borders the backward window of p is centred on p - q clamped into
// the frame, so a pixel whose backward partner lies outside the frame weighs
// that (clamped) partner with the backward distance of another centre pixel,
// as nlm_accumulate does on the single-offset road.
//
// Owns: NlmVweightPairAccumulateInfo, its kernel description and its launch.
// Depends on: the GPU runtime's client and kernel descriptions, helpers.hpp.
// Thread safety: records and descriptions are values; a launch uses the
// caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_vweight_pair_accumulate. Buffers and scalars, in
// launch order:
//   hsum_fwd      float, read       [height x width]  forward horizontal sums, around p
//   hsum_bwd      float, read       [height x width]  backward horizontal sums, around p - q
//   input         PIX, read         [slots x height x width]  the frame ring the values
//                                   come from (or its motion-compensated copy)
//   accum         PIX, read-write   [height x width]  value accumulator
//   weight_sum    float, read-write [height x width]  weight-sum accumulator
//   max_weight    float, read-write [height x width]  largest-weight accumulator
//   conf_fwd      float, read       [blocks_y x blocks_x]  confidence of the forward
//                                   neighbour's blocks; read only with use_confidence
//   conf_bwd      float, read       [blocks_y x blocks_x]  the same for the backward one
//   frame_fwd     uint              slot of the forward partner frame (partners at p + q)
//   frame_bwd     uint              slot of the backward partner frame (partners at p - q)
//   q_x, q_y      int               the offset q
//   h2_inv_norm   float             weight normaliser
//   noise_offset  float             distance offset, the same for every pair
// PIX is a vector of n float lanes. Without use_confidence both confidence
// bindings may be one placeholder of one float; such a launch binds the same
// bytes twice and so needs the kernel prepared with alias_mask(info).
// The kernel is named "nlm_vweight_pair_accumulate_n_" followed by n.
struct NlmVweightPairAccumulateInfo {
  uint64_t n = 1;               // lanes per pixel vector: 1, 2 or 4
  bool use_confidence = false;  // compile-time: scale the weights by block confidence
  uint32_t width = 0;           // compile-time: frame width
  uint32_t height = 0;          // compile-time: frame height
  uint32_t patch_radius = 0;    // compile-time: P, a window of 2P + 1 rows
  uint32_t block_x = 32;        // compile-time: workgroup width
  uint32_t block_y = 8;         // compile-time: workgroup height
  uint32_t step = 1;            // compile-time: pixels per motion block side
  uint32_t blocks_x = 1;        // compile-time: motion blocks per row
  uint32_t blocks_y = 1;        // compile-time: motion block rows

  friend bool operator==(const NlmVweightPairAccumulateInfo&,
                         const NlmVweightPairAccumulateInfo&) = default;
};

// What a launch binds and passes.
struct NlmVweightPairAccumulateArgs {
  gpu::BufferView hsum_fwd, hsum_bwd, input, accum, weight_sum, max_weight, conf_fwd, conf_bwd;
  uint32_t frame_fwd = 0, frame_bwd = 0;
  int32_t q_x = 0, q_y = 0;
  float h2_inv_norm = 0.0f, noise_offset = 0.0f;
};

RecordTable<NlmVweightPairAccumulateArgs> record_table(const NlmVweightPairAccumulateInfo& info);
std::string debug_text(const NlmVweightPairAccumulateInfo& info);
// The aliasing of a launch that binds one placeholder as both conf_fwd and
// conf_bwd, as the table marks them.
uint32_t alias_mask(const NlmVweightPairAccumulateInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmVweightPairAccumulateInfo& info);

// Queues one pass: workgroups of block_x x block_y threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmVweightPairAccumulateInfo& info,
                            const NlmVweightPairAccumulateArgs& args);
// The same, the runtime choosing the specialisation from the bindings.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmVweightPairAccumulateInfo& info,
                            const NlmVweightPairAccumulateArgs& args);

}  // namespace lumivex::core::kernels::nlmeans
