// nlm_vweight_pair_accumulate: the last pass of the pair road for one offset
// pair (+q towards slot frame_fwd, -q towards slot frame_bwd). Per pixel p it
// sums the forward horizontal-sum plane over the 2P + 1 rows around p and the
// backward plane over the 2P + 1 rows around p - q (where the backward
// distances of centre p are stored), rows outside the frame adding nothing,
// scales each sum by the patch's size over the positions whose pixel and
// candidate both lie inside the frame (pair_count_source.hpp), turns both
// sums into Welsch weights, scales them by the confidence of p's
// motion block when built with use_confidence, and adds the forward partner
// p + q and the backward partner p - q into the accumulators of p. It takes
// the place of nlm_vertical_weight and nlm_accumulate on the pair road: the
// weights never leave registers.
//
// A partner whose own pixel lies outside the frame (a clamped copy of
// another pixel) weighs nothing; the single-offset road (nlm_accumulate)
// still weighs its clamped partners, as the spatial window does, since
// there both copies are of the same picture.
//
// Owns: NlmVweightPairAccumulateInfo, NlmVweightPairAccumulateArgs and the
// kernel NlmVweightPairAccumulate (kernel.hpp). Depends on: the GPU runtime's
// kernel descriptions, helpers.hpp, nlm_vertical_weight.hpp (the family).
// Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

struct NlmVweightPairAccumulate;

// Without use_confidence both confidence bindings may be one placeholder of
// one float; such a launch binds the same bytes twice and so needs the kernel
// prepared with alias_mask(info). The kernel is named
// "nlm_vweight_pair_accumulate_n_" followed by n.
struct NlmVweightPairAccumulateInfo {
  using Kernel = NlmVweightPairAccumulate;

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
  uint32_t inner_x = 1;         // compile-time: block columns wholly inside the frame, >= 1
  uint32_t inner_y = 1;         // compile-time: block rows wholly inside the frame, >= 1

  friend bool operator==(const NlmVweightPairAccumulateInfo&,
                         const NlmVweightPairAccumulateInfo&) = default;
};

struct NlmVweightPairAccumulateArgs {
  gpu::BufferView hsum_fwd, hsum_bwd, input, accum, weight_sum, max_weight, conf_fwd, conf_bwd;
  Scalar<uint32_t> frame_fwd, frame_bwd;
  Scalar<int32_t> q_x, q_y;
  Scalar<float> h2_inv_norm, noise_offset;
  // 1 for a neighbour frame of the clip, 0 for a repeat that pads the clip's
  // end: its partners bring nothing the window does not hold.
  Scalar<float> keep_fwd, keep_bwd;
};

struct NlmVweightPairAccumulate {
  using Args = NlmVweightPairAccumulateArgs;
  static constexpr std::string_view kName = "nlm_vweight_pair_accumulate";

  // The tile's fields and constants are the vertical family's; n and
  // use_confidence, first among the fields, become their constants after the
  // family's.
  static void table(auto& t, auto& info) {
    using A = NlmVweightPairAccumulateArgs;
    const gpu::ElemType pix = pixel_elem_of(info.n);
    t.record("NlmVweightPairAccumulateInfo");
    t.field("n", info.n);
    t.flag("use_confidence", info.use_confidence);
    detail::vertical_family_fields(t, info, true);
    t.derived(as_int("LANES"), static_cast<double>(info.n), "lanes per pixel vector");
    t.derived(as_bool("USE_CONFIDENCE"), info.use_confidence, "the weights by block confidence");
    t.field("step", info.step, as_uint("STEP"));
    t.field("blocks_x", info.blocks_x, as_uint("BLOCKS_X"));
    t.field("blocks_y", info.blocks_y, as_uint("BLOCKS_Y"));
    t.field("inner_x", info.inner_x, as_uint("INNER_X"));
    t.field("inner_y", info.inner_y, as_uint("INNER_Y"));
    t.buffer("hsum_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::hsum_fwd,
             "float [height x width]: forward horizontal sums, around p",
             plane_extent(info.width, info.height));
    t.buffer("hsum_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::hsum_bwd,
             "float [height x width]: backward horizontal sums, around p - q",
             plane_extent(info.width, info.height));
    t.buffer("input_frames", pix, gpu::Access::ReadOnly, &A::input,
             "PIX [slots x height x width]: the frame ring the values come from (or its "
             "motion-compensated copy)",
             frame_extent(info.width, info.height, info.n));
    t.buffer("accum", pix, gpu::Access::ReadWrite, &A::accum,
             "PIX [height x width]: value accumulator",
             frame_extent(info.width, info.height, info.n));
    t.buffer("weight_sum", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::weight_sum,
             "float [height x width]: weight-sum accumulator",
             plane_extent(info.width, info.height));
    t.buffer("max_weight", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::max_weight,
             "float [height x width]: largest-weight accumulator",
             plane_extent(info.width, info.height));
    t.buffer("conf_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::conf_fwd,
             "float [blocks_y x blocks_x]: confidence of the forward neighbour's blocks; read "
             "only with use_confidence; without, one placeholder may stand for both",
             info.use_confidence ? Extent{.elements = uint64_t{info.blocks_x} * info.blocks_y}
                                 : Extent{.elements = 1},
             Binding::MayAlias);
    t.buffer("conf_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::conf_bwd,
             "float [blocks_y x blocks_x]: the same for the backward one",
             info.use_confidence ? Extent{.elements = uint64_t{info.blocks_x} * info.blocks_y}
                                 : Extent{.elements = 1},
             Binding::MayAlias);
    t.scalar("frame_fwd", &A::frame_fwd, "slot of the forward partner frame (partners at p + q)");
    t.scalar("frame_bwd", &A::frame_bwd, "slot of the backward partner frame (partners at p - q)");
    t.scalar("q_x", &A::q_x, "the offset q, x");
    t.scalar("q_y", &A::q_y, "the offset q, y");
    t.scalar("h2_inv_norm", &A::h2_inv_norm, "weight normaliser");
    t.scalar("noise_offset", &A::noise_offset, "distance offset, the same for every pair");
    t.scalar("keep_fwd", &A::keep_fwd,
             "factor of the forward partner's weight: 1, or 0 for a repeat padding the clip");
    t.scalar("keep_bwd", &A::keep_bwd, "the same for the backward partner");
  }
  // The vertical family's description (nlm_vertical_weight.hpp), built with
  // PAIR.
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmVweightPairAccumulateInfo& info);
  // Workgroups of block_x x block_y threads covering the frame.
  static gpu::LaunchGrid grid(const NlmVweightPairAccumulateInfo& info) {
    return image_grid(info.width, info.height, {.x = info.block_x, .y = info.block_y, .z = 1});
  }
};

}  // namespace lumivex::core::kernels::nlmeans
