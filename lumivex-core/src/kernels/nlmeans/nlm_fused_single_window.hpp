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
// Owns: NlmFusedSingleWindowInfo, NlmFusedSingleWindowArgs and the kernel
// NlmFusedSingleWindow (kernel.hpp). Depends on: the GPU runtime's kernel
// descriptions, fused_window_spec.hpp. Thread safety: records and descriptions
// are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/nlmeans/fused_window_spec.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

struct NlmFusedSingleWindow;

// The record of nlm_fused_single_window and of its guide form
// nlm_fused_single_window_ref. The kernel is named
// "nlm_fused_single_window_n_" (with use_reference
// "nlm_fused_single_window_ref_n_") followed by n; the record's text names
// the form: "NlmFusedSingleWindowInfo" or "NlmFusedSingleWindowRefInfo".
struct NlmFusedSingleWindowInfo {
  using Kernel = NlmFusedSingleWindow;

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

struct NlmFusedSingleWindowArgs {
  gpu::BufferView input;
  // The guide ring, bound by the guide form only, whose launch refuses an
  // empty view by its extent.
  gpu::BufferView reference{};
  gpu::BufferView accum, weight_sum, max_weight, spatial_offset_lut;
  Scalar<uint32_t> frame_t;
  Scalar<float> h2_inv_norm;
};

// Workgroup-shared bytes of the column tile's two halves:
// 2 x (block_x + 2P) x block_y x 4, whatever the lane count.
uint64_t shared_bytes(const NlmFusedSingleWindowInfo& info);

namespace detail {
// The fields the single window shares with the pair.
FusedWindowFields fields_of(const NlmFusedSingleWindowInfo& info);
}  // namespace detail

struct NlmFusedSingleWindow {
  using Args = NlmFusedSingleWindowArgs;
  // The window in either form, in the tile or the lanes shape
  // (fused_window_source.hpp).
  using Form = FusedForm;
  static constexpr std::string_view kName = "nlm_fused_single_window";
  static std::string_view name(const NlmFusedSingleWindowInfo& info) {
    return info.use_reference ? "nlm_fused_single_window_ref" : kName;
  }

  static void table(auto& t, auto& info) {
    fused_window_fields<NlmFusedSingleWindowArgs>(
        t, info.use_reference ? "NlmFusedSingleWindowRefInfo" : "NlmFusedSingleWindowInfo", info);
  }
  // The one builder of the fused windows (fused_window_spec.hpp).
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmFusedSingleWindowInfo& info,
                                                  FusedForm form);
  // Workgroups of block_x x block_y threads covering the frame.
  static gpu::LaunchGrid grid(const NlmFusedSingleWindowInfo& info) {
    return image_grid(info.width, info.height, {.x = info.block_x, .y = info.block_y, .z = 1});
  }
};

}  // namespace lumivex::core::kernels::nlmeans
