// nlm_fused_pair_accumulate_window_ref: the guide-frame form of
// nlm_fused_pair_accumulate_window. It measures every patch distance on the
// guide ring `reference` (centre tile and both candidates, at the slots
// frame_t, frame_fwd and frame_bwd) and averages the unfiltered partner
// pixels of `input`, so the weights follow the prefiltered frames while the
// values stay the samples. Same body, forms, thread mapping and shared memory
// as the plain kernel (fused_window_source.hpp); its own name and key.
//
// Owns: NlmFusedPairAccumulateWindowRefInfo, its kernel description, its
// shared-memory need and its launch. Depends on: nlm_fused_pair_window.hpp.
// Thread safety: records and descriptions are values; a launch uses the
// caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/nlmeans/nlm_fused_pair_window.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_fused_pair_accumulate_window_ref. Buffers and
// scalars, in launch order:
//   input         PIX, read        [slots x height x width]  the frame ring (values)
//   reference     PIX, read        [slots x height x width]  the guide ring (distances),
//                                  slot s guiding slot s of input
//   accum         PIX, read-write  [height x width]  value accumulator
//   weight_sum    float, read-write [height x width]  weight-sum accumulator
//   max_weight    float, read-write [height x width]  largest-weight accumulator
//   conf_fwd      float, read      [blocks_y x blocks_x]  confidence of the frame_fwd
//                                  neighbour (read only with use_confidence)
//   conf_bwd      float, read      [blocks_y x blocks_x]  the same for frame_bwd
//   frame_t       uint             slot of the centre frame, the same in both rings
//   frame_fwd     uint             slot of the earlier neighbour
//   frame_bwd     uint             slot of the later neighbour
//   h2_inv_norm   float            weight normaliser
//   noise_offset  float            distance offset of every weight
// The kernel is named "nlm_fused_pair_accumulate_window_ref_n_" followed by n.
struct NlmFusedPairAccumulateWindowRefInfo {
  uint64_t n = 1;               // lanes per pixel vector: 1, 2 or 4
  bool use_confidence = false;  // compile-time: scale weights by conf_fwd / conf_bwd
  uint32_t width = 0;           // compile-time: frame width
  uint32_t height = 0;          // compile-time: frame height
  uint32_t channels = 1;        // compile-time: lanes that enter distances, 1 to 3
  uint32_t patch_radius = 0;    // compile-time: P, at most 8
  uint32_t search_radius = 0;   // compile-time: S
  uint32_t block_x = 32;        // compile-time: workgroup width
  uint32_t block_y = 8;         // compile-time: workgroup height
  uint32_t step = 1;            // compile-time: pixels per confidence block side
  uint32_t blocks_x = 1;        // compile-time: confidence blocks per row
  uint32_t blocks_y = 1;        // compile-time: confidence block rows

  friend bool operator==(const NlmFusedPairAccumulateWindowRefInfo&,
                         const NlmFusedPairAccumulateWindowRefInfo&) = default;
};

uint64_t shared_bytes(const NlmFusedPairAccumulateWindowRefInfo& info);

// The record's compile-time fields as text, for diagnostics.
RecordTable<FusedWindowArgs> record_table(const NlmFusedPairAccumulateWindowRefInfo& info);
std::string debug_text(const NlmFusedPairAccumulateWindowRefInfo& info);

// The description of the window in either form; the loop form unless asked.
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedPairAccumulateWindowRefInfo& info,
                                            WindowForm form = WindowForm::Loop);

// Queues one pair through a kernel prepared from kernel_spec(info, either
// form) with the aliasing of the bindings: workgroups of block_x x block_y
// threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedPairAccumulateWindowRefInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& reference,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& max_weight, const gpu::BufferView& conf_fwd,
                            const gpu::BufferView& conf_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, float h2_inv_norm, float noise_offset);
// The same through the loop form, found or compiled on the spot.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedPairAccumulateWindowRefInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& reference,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& max_weight, const gpu::BufferView& conf_fwd,
                            const gpu::BufferView& conf_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, float h2_inv_norm, float noise_offset);

}  // namespace lumivex::core::kernels::nlmeans
