// nlm_accumulate: the last pass of the separable NL-means path for one spatial
// search offset q. From one weight plane (entry r = the patch weight of the
// pair (r, r + q)) it adds, for every pixel p, the forward partner p + q with
// the weight at p and the backward partner p - q with the weight at p - q
// (clamped into the frame) into the accumulators of p, so one weight plane
// serves both q and -q.
//
// Owns: NlmAccumulateInfo, NlmAccumulateArgs and the kernel NlmAccumulate
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions, helpers.hpp.
// Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

struct NlmAccumulate;

// The weights lie in [0, 1]. The single road binds one weight plane as both
// weights_fwd and weights_bwd: that launch binds the same bytes twice and so
// needs the kernel prepared with alias_mask(info).
struct NlmAccumulateInfo {
  using Kernel = NlmAccumulate;

  uint64_t n = 1;       // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;   // compile-time: frame width
  uint32_t height = 0;  // compile-time: frame height

  friend bool operator==(const NlmAccumulateInfo&, const NlmAccumulateInfo&) = default;
};

struct NlmAccumulateArgs {
  gpu::BufferView input, accum, weight_sum, weights_fwd, weights_bwd, max_weight;
  Scalar<uint32_t> frame_fwd, frame_bwd;
  Scalar<int32_t> q_x, q_y;
};

struct NlmAccumulate {
  using Args = NlmAccumulateArgs;
  static constexpr std::string_view kName = "nlm_accumulate";
  static constexpr gpu::GroupDims kGroup{.x = 32, .y = 16, .z = 1};

  static void table(auto& t, auto& info) {
    using A = NlmAccumulateArgs;
    const gpu::ElemType pix = pixel_elem_of(info.n);
    t.record("NlmAccumulateInfo");
    t.field("n", info.n, as_int("LANES"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.buffer("input_frames", pix, gpu::Access::ReadOnly, &A::input,
             "PIX [slots x height x width]: the frame ring",
             frame_extent(info.width, info.height, info.n));
    t.buffer("accum", pix, gpu::Access::ReadWrite, &A::accum,
             "PIX [height x width]: value accumulator, pixel (x, y) at y x width + x",
             frame_extent(info.width, info.height, info.n));
    t.buffer("weight_sum", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::weight_sum,
             "float [height x width]: weight-sum accumulator",
             plane_extent(info.width, info.height));
    t.buffer("weights_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::weights_fwd,
             "float [height x width]: weight plane read at p",
             plane_extent(info.width, info.height), Binding::MayAlias);
    t.buffer("weights_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::weights_bwd,
             "float [height x width]: weight plane read at p - q, clamped; the single road "
             "binds weights_fwd's plane here too",
             plane_extent(info.width, info.height), Binding::MayAlias);
    t.buffer("max_weight", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::max_weight,
             "float [height x width]: largest-weight accumulator",
             plane_extent(info.width, info.height));
    t.scalar("frame_fwd", &A::frame_fwd, "ring slot of the forward partner");
    t.scalar("frame_bwd", &A::frame_bwd, "ring slot of the backward partner");
    t.scalar("q_x", &A::q_x, "the offset q, x");
    t.scalar("q_y", &A::q_y, "the offset q, y");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmAccumulateInfo& info);
  // Workgroups of 32 x 16 threads covering the frame.
  static gpu::LaunchGrid grid(const NlmAccumulateInfo& info) {
    return image_grid(info.width, info.height, kGroup);
  }
};

}  // namespace lumivex::core::kernels::nlmeans
