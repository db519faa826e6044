// nlm_fused_single_window_ref: the guide-frame form of nlm_fused_single_window.
// It measures every patch distance on slot frame_t of the guide ring
// `reference` and averages the unfiltered pixels of slot frame_t of `input`,
// so the weights follow the prefiltered image while the values stay the
// samples. Same body, forms, thread mapping and shared memory as the plain
// kernel (fused_window_source.hpp); its own name and key.
//
// Owns: NlmFusedSingleWindowRefInfo, its kernel description and its launch.
// Depends on: nlm_fused_single_window.hpp. Thread safety: records and
// descriptions are values; a launch uses the caller's client, which one
// thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/nlmeans/nlm_fused_single_window.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_fused_single_window_ref. Buffers and scalars, in
// launch order:
//   input               PIX, read        [slots x height x width]  the frame ring (values)
//   reference           PIX, read        [slots x height x width]  the guide ring (distances)
//   accum               PIX, read-write  [height x width]  value accumulator
//   weight_sum          float, read-write [height x width]  weight-sum accumulator
//   max_weight          float, read-write [height x width]  largest-weight accumulator
//   frame_t             uint             slot of the frame, the same in both rings
//   h2_inv_norm         float            weight normaliser
//   spatial_offset_lut  float, read      [(2 search_radius + 1)^2]  per-offset distance offset
// The kernel is named "nlm_fused_single_window_ref_n_" followed by n.
struct NlmFusedSingleWindowRefInfo {
  uint64_t n = 1;              // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;          // compile-time: frame width
  uint32_t height = 0;         // compile-time: frame height
  uint32_t channels = 1;       // compile-time: lanes that enter distances, 1 to 3
  uint32_t patch_radius = 0;   // compile-time: P, at most 8
  uint32_t search_radius = 0;  // compile-time: S, at most 8
  uint32_t block_x = 32;       // compile-time: workgroup width
  uint32_t block_y = 8;        // compile-time: workgroup height

  friend bool operator==(const NlmFusedSingleWindowRefInfo&,
                         const NlmFusedSingleWindowRefInfo&) = default;
};

uint64_t shared_bytes(const NlmFusedSingleWindowRefInfo& info);

// The record's compile-time fields as text, for diagnostics.
RecordTable<FusedWindowArgs> record_table(const NlmFusedSingleWindowRefInfo& info);
std::string debug_text(const NlmFusedSingleWindowRefInfo& info);

// The description of the window in either form; the loop form unless asked.
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedSingleWindowRefInfo& info,
                                            WindowForm form = WindowForm::Loop);

// Queues one pass through a kernel prepared from kernel_spec(info, either
// form): workgroups of block_x x block_y threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedSingleWindowRefInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& reference, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                            uint32_t frame_t, float h2_inv_norm,
                            const gpu::BufferView& spatial_offset_lut);
// The same through the loop form prepared on the spot.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedSingleWindowRefInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& reference,
                            const gpu::BufferView& accum, const gpu::BufferView& weight_sum,
                            const gpu::BufferView& max_weight, uint32_t frame_t, float h2_inv_norm,
                            const gpu::BufferView& spatial_offset_lut);

}  // namespace lumivex::core::kernels::nlmeans
