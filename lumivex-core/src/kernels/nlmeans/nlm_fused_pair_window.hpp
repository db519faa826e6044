// nlm_fused_pair_accumulate_window: the temporal part of the fused NL-means
// main pass, one launch per pair of neighbour frames at the same distance
// from the centre frame. For every pixel p of slot frame_t and every offset q
// of the (2 search_radius + 1)^2 window, (0, 0) included, it weighs the patch
// around p + q of the earlier neighbour (slot frame_fwd) and the patch around
// p - q of the later neighbour (slot frame_bwd) against the patch around p,
// optionally scales both weights by their neighbour's motion confidence, and
// adds both weighted partners into the accumulators. Reads clamp to the
// nearest edge pixel, but a patch distance counts only the positions whose
// pixel and candidate both lie inside the frame, scaled by the patch's size
// over their number, and a candidate whose own pixel lies outside weighs
// nothing (pair_count_source.hpp). The kernel body, its thread mapping and its two forms (a
// loop over the window, or the window written out) are described in
// fused_window_source.hpp, shared with the single window; the guide-frame
// form is this kernel with use_reference set. Its description comes from
// fused_window_spec.hpp.
//
// Owns: NlmFusedPairAccumulateWindowInfo, NlmFusedPairAccumulateWindowArgs, the
// kernel NlmFusedPairAccumulateWindow (kernel.hpp) and its shared-memory need.
// Depends on: the GPU runtime's kernel descriptions, fused_window_spec.hpp.
// Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/nlmeans/fused_window_spec.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

struct NlmFusedPairAccumulateWindow;

// The record of nlm_fused_pair_accumulate_window and of its guide form
// nlm_fused_pair_accumulate_window_ref. The kernel is named
// "nlm_fused_pair_accumulate_window_n_" (with use_reference "..._ref_n_")
// followed by n; the record's text names the form:
// "NlmFusedPairAccumulateWindowInfo" or "NlmFusedPairAccumulateWindowRefInfo".
// A stream without confidence fields binds one placeholder as both
// confidence fields: that launch needs the kernel prepared with
// alias_mask(info) (the bindings the table marks; their numbers follow the
// guide ring when it is bound).
struct NlmFusedPairAccumulateWindowInfo {
  using Kernel = NlmFusedPairAccumulateWindow;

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
  uint32_t inner_x = 1;         // compile-time: block columns wholly inside the frame, >= 1
  uint32_t inner_y = 1;         // compile-time: block rows wholly inside the frame, >= 1
  bool use_reference = false;   // compile-time: distances on the guide ring
  // compile-time: the workgroups the launch covers (every one, or the inner
  // or the edge ones of a split launch; fused_window_spec.hpp)
  PairGroups groups = PairGroups::All;

  friend bool operator==(const NlmFusedPairAccumulateWindowInfo&,
                         const NlmFusedPairAccumulateWindowInfo&) = default;
};

struct NlmFusedPairAccumulateWindowArgs {
  gpu::BufferView input;
  // The guide ring, bound by the guide form only, whose launch refuses an
  // empty view by its extent.
  gpu::BufferView reference{};
  gpu::BufferView accum, weight_sum, max_weight, conf_fwd, conf_bwd;
  Scalar<uint32_t> frame_t, frame_fwd, frame_bwd;
  Scalar<float> h2_inv_norm, noise_offset;
  // 1 for a neighbour frame of the clip, 0 for a repeat that pads the clip's
  // end: its candidates bring nothing the window does not hold.
  Scalar<float> keep_fwd, keep_bwd;
};

// Workgroup-shared bytes of the forward and backward column tiles, two halves
// each: 4 x (block_x + 2P) x block_y x 4. At most 6,144 bytes for the
// stream's 32 x 8 blocks (P = 8), whatever the lane count and search radius.
uint64_t shared_bytes(const NlmFusedPairAccumulateWindowInfo& info);

namespace detail {
// The fields the pair shares with the single window,
// and those only the pair carries.
FusedWindowFields fields_of(const NlmFusedPairAccumulateWindowInfo& info);
FusedPairFields pair_fields_of(const NlmFusedPairAccumulateWindowInfo& info);
}  // namespace detail

struct NlmFusedPairAccumulateWindow {
  using Args = NlmFusedPairAccumulateWindowArgs;
  // The window in either form, in the tile or the lanes shape
  // (fused_window_source.hpp).
  using Form = FusedForm;
  static constexpr std::string_view kName = "nlm_fused_pair_accumulate_window";
  static std::string_view name(const NlmFusedPairAccumulateWindowInfo& info) {
    return info.use_reference ? "nlm_fused_pair_accumulate_window_ref" : kName;
  }

  static void table(auto& t, auto& info) {
    fused_window_fields<NlmFusedPairAccumulateWindowArgs>(
        t,
        info.use_reference ? "NlmFusedPairAccumulateWindowRefInfo"
                           : "NlmFusedPairAccumulateWindowInfo",
        info);
  }
  // The one builder of the fused windows (fused_window_spec.hpp).
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmFusedPairAccumulateWindowInfo& info,
                                                  FusedForm form);
  // Workgroups of block_x x block_y pixels covering the frame (All), its
  // inner groups (Inner), or its edge groups in a line (Edge).
  static gpu::GpuResult<gpu::LaunchGrid> grid(const NlmFusedPairAccumulateWindowInfo& info);
};

}  // namespace lumivex::core::kernels::nlmeans
