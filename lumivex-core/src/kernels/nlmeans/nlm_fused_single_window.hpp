// nlm_fused_single_window: the whole spatial NL-means search of one frame in
// one launch. For every pixel p of slot frame_t it compares the patch around p
// with the patch around p + q for every offset q of the (2 search_radius + 1)^2
// window, turns each patch distance into a Welsch weight with the offset's
// entry of spatial_offset_lut (q = (0, 0) has distance 0 and weight 1), and adds the weighted
// candidates, the weights and the largest weight into the accumulators. Reads
// clamp to the nearest edge pixel. The kernel body, its thread mapping and its
// two forms (a loop over the window, or the window written out) are described
// in fused_window_source.hpp, shared with the pair window; the guide-frame
// form is this kernel with use_reference set. Its description comes from
// fused_window_spec.hpp.
//
// Owns: NlmFusedSingleWindowInfo, its kernel description and its launches.
// Depends on: the GPU runtime's client and kernel descriptions,
// fused_window_spec.hpp.
// Thread safety: records and descriptions are values; a launch uses the
// caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/nlmeans/fused_window_spec.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_fused_single_window and of its guide form
// nlm_fused_single_window_ref. Buffers and scalars (FusedWindowArgs), in
// launch order:
//   input               PIX, read        [slots x height x width]  the frame ring (values)
//   reference           PIX, read        [slots x height x width]  the guide ring
//                                        (distances); bound with use_reference only
//   accum               PIX, read-write  [height x width]  value accumulator
//   weight_sum          float, read-write [height x width]  weight-sum accumulator
//   max_weight          float, read-write [height x width]  largest-weight accumulator
//   spatial_offset_lut  float, read      [(2 search_radius + 1)^2]  distance offset of
//                                        q = (qx, qy) at (qy + S) x (2S + 1) + (qx + S)
//   frame_t             uint             slot of the frame being denoised (the same
//                                        in both rings)
//   h2_inv_norm         float            weight normaliser
// PIX is a vector of n float lanes. The kernel is named
// "nlm_fused_single_window_n_" (with use_reference
// "nlm_fused_single_window_ref_n_") followed by n; the record's text names
// the form: "NlmFusedSingleWindowInfo" or "NlmFusedSingleWindowRefInfo".
struct NlmFusedSingleWindowInfo {
  uint64_t n = 1;              // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;          // compile-time: frame width
  uint32_t height = 0;         // compile-time: frame height
  uint32_t channels = 1;       // compile-time: lanes that enter distances, 1 to 3
  uint32_t patch_radius = 0;   // compile-time: P, patches of (2P + 1)^2 pixels, at most 8
  uint32_t search_radius = 0;  // compile-time: S, (2S + 1)^2 offsets, at most 8
  uint32_t block_x = 32;       // compile-time: workgroup width
  uint32_t block_y = 8;        // compile-time: workgroup height
  bool use_reference = false;  // compile-time: distances on the guide ring

  friend bool operator==(const NlmFusedSingleWindowInfo&,
                         const NlmFusedSingleWindowInfo&) = default;
};

// Workgroup-shared bytes of the column tile's two halves:
// 2 x (block_x + 2P) x block_y x 4, whatever the lane count.
uint64_t shared_bytes(const NlmFusedSingleWindowInfo& info);

// The record's table (fused_window_spec.hpp) and its compile-time fields as
// text, for diagnostics.
RecordTable<FusedWindowArgs> record_table(const NlmFusedSingleWindowInfo& info);
std::string debug_text(const NlmFusedSingleWindowInfo& info);

// The description of the window in either form; the loop form unless asked.
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedSingleWindowInfo& info,
                                            WindowForm form = WindowForm::Loop);

// Queues one pass through a kernel prepared from kernel_spec(info, either
// form): workgroups of block_x x block_y threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedSingleWindowInfo& info, const FusedWindowArgs& args);
// The same through the loop form prepared on the spot.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedSingleWindowInfo& info,
                            const FusedWindowArgs& args);

namespace detail {
// The fields the single window shares with the pair.
FusedWindowFields fields_of(const NlmFusedSingleWindowInfo& info);
}  // namespace detail

}  // namespace lumivex::core::kernels::nlmeans
