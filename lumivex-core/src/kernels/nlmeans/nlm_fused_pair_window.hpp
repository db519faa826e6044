// nlm_fused_pair_accumulate_window: the temporal part of the fused NL-means
// main pass, one launch per pair of neighbour frames at the same distance
// from the centre frame. For every pixel p of slot frame_t and every offset q
// of the (2 search_radius + 1)^2 window, (0, 0) included, it weighs the patch
// around p + q of the earlier neighbour (slot frame_fwd) and the patch around
// p - q of the later neighbour (slot frame_bwd) against the patch around p,
// optionally scales both weights by their neighbour's motion confidence, and
// adds both weighted partners into the accumulators. Reads clamp to the
// nearest edge pixel. The kernel body, its thread mapping and its two forms (a
// loop over the window, or the window written out) are described in
// fused_window_source.hpp, shared with the single window; the guide-frame
// form is this kernel with use_reference set. Its description comes from
// fused_window_spec.hpp.
//
// Owns: NlmFusedPairAccumulateWindowInfo, its kernel description, its
// shared-memory need and its launches. Depends on: the GPU runtime's client
// and kernel descriptions, fused_window_spec.hpp. Thread safety: records and descriptions
// are values; a launch uses the caller's client, which one thread uses at a
// time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/nlmeans/fused_window_spec.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_fused_pair_accumulate_window and of its guide form
// nlm_fused_pair_accumulate_window_ref. Buffers and scalars
// (FusedWindowArgs), in launch order:
//   input         PIX, read        [slots x height x width]  the frame ring (values)
//   reference     PIX, read        [slots x height x width]  the guide ring (distances),
//                                  slot s guiding slot s of input; bound with
//                                  use_reference only
//   accum         PIX, read-write  [height x width]  value accumulator
//   weight_sum    float, read-write [height x width]  weight-sum accumulator
//   max_weight    float, read-write [height x width]  largest-weight accumulator
//   conf_fwd      float, read      [blocks_y x blocks_x]  confidence of the frame_fwd
//                                  neighbour per block (read only with use_confidence;
//                                  otherwise any buffer, e.g. one float for both,
//                                  which needs the kernel prepared with alias_mask)
//   conf_bwd      float, read      [blocks_y x blocks_x]  the same for frame_bwd
//   frame_t       uint             slot of the centre frame (the same in both rings)
//   frame_fwd     uint             slot of the earlier neighbour, compared at p + q
//   frame_bwd     uint             slot of the later neighbour, compared at p - q
//   h2_inv_norm   float            weight normaliser
//   noise_offset  float            distance offset of every weight
// PIX is a vector of n float lanes. The kernel is named
// "nlm_fused_pair_accumulate_window_n_" (with use_reference "..._ref_n_")
// followed by n; the record's text names the form:
// "NlmFusedPairAccumulateWindowInfo" or "NlmFusedPairAccumulateWindowRefInfo".
struct NlmFusedPairAccumulateWindowInfo {
  uint64_t n = 1;               // lanes per pixel vector: 1, 2 or 4
  bool use_confidence = false;  // compile-time: scale weights by conf_fwd / conf_bwd
  uint32_t width = 0;           // compile-time: frame width
  uint32_t height = 0;          // compile-time: frame height
  uint32_t channels = 1;        // compile-time: lanes that enter distances, 1 to 3
  uint32_t patch_radius = 0;    // compile-time: P, patches of (2P + 1)^2 pixels, at most 8
  uint32_t search_radius = 0;   // compile-time: S, a window of (2S + 1)^2 offsets
  uint32_t block_x = 32;        // compile-time: workgroup width
  uint32_t block_y = 8;         // compile-time: workgroup height
  uint32_t step = 1;            // compile-time: pixels per confidence block side
  uint32_t blocks_x = 1;        // compile-time: confidence blocks per row
  uint32_t blocks_y = 1;        // compile-time: confidence block rows
  bool use_reference = false;   // compile-time: distances on the guide ring

  friend bool operator==(const NlmFusedPairAccumulateWindowInfo&,
                         const NlmFusedPairAccumulateWindowInfo&) = default;
};

// Workgroup-shared bytes of the forward and backward column tiles, two halves
// each: 4 x (block_x + 2P) x block_y x 4. At most 6,144 bytes for the
// stream's 32 x 8 blocks (P = 8), whatever the lane count and search radius.
uint64_t shared_bytes(const NlmFusedPairAccumulateWindowInfo& info);

// The record's compile-time fields as text, for diagnostics.
RecordTable<FusedWindowArgs> record_table(const NlmFusedPairAccumulateWindowInfo& info);
std::string debug_text(const NlmFusedPairAccumulateWindowInfo& info);

// The description of the window in either form; the loop form unless asked.
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedPairAccumulateWindowInfo& info,
                                            WindowForm form = WindowForm::Loop);

// The aliasing of a launch that binds one placeholder as both confidence
// fields, as streams without confidence fields do: the bindings the table
// marks (their numbers follow the guide ring when it is bound).
uint32_t alias_mask(const NlmFusedPairAccumulateWindowInfo& info);

// Queues one pair through a kernel prepared from kernel_spec(info, either
// form) with the aliasing of the bindings: workgroups of block_x x block_y
// threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmFusedPairAccumulateWindowInfo& info,
                            const FusedWindowArgs& args);
// The same through the loop form, found or compiled on the spot.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedPairAccumulateWindowInfo& info,
                            const FusedWindowArgs& args);

namespace detail {
// The fields the pair shares with the single window,
// and those only the pair carries.
FusedWindowFields fields_of(const NlmFusedPairAccumulateWindowInfo& info);
FusedPairFields pair_fields_of(const NlmFusedPairAccumulateWindowInfo& info);
}  // namespace detail

}  // namespace lumivex::core::kernels::nlmeans
