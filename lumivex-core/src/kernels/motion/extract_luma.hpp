// nlm_mc_extract_luma: lane 0 of every pixel of one ring slot (the luma of a
// fused stream, U of a chroma stream), copied unchanged into a float plane:
// level 0 of the slot's luma pyramid.
//
// Owns: NlmMcExtractLumaInfo, its arguments and the kernel NlmMcExtractLuma
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions and the
// motion launcher. Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {
struct NlmMcExtractLuma;

struct NlmMcExtractLumaInfo {
  using Kernel = NlmMcExtractLuma;

  uint64_t n = 1;       // lanes per source pixel: 1, 2 or 4
  uint32_t width = 0;   // compile-time: frame width, the width of level 0
  uint32_t height = 0;  // compile-time: frame height

  friend bool operator==(const NlmMcExtractLumaInfo&, const NlmMcExtractLumaInfo&) = default;
};

// What a launch binds and passes.
struct NlmMcExtractLumaArgs {
  gpu::BufferView src;
  gpu::BufferView dst;
  Scalar<uint32_t> src_frame;
  Scalar<uint32_t> dst_frame;
};

struct NlmMcExtractLuma {
  using Args = NlmMcExtractLumaArgs;
  static constexpr std::string_view kName = "nlm_mc_extract_luma";

  static void table(auto& t, auto& info) {
    using A = NlmMcExtractLumaArgs;
    t.record("NlmMcExtractLumaInfo");
    t.field("n", info.n, as_int("LANES"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.buffer("src", pixel_elem_of(info.n), gpu::Access::ReadOnly, &A::src,
             "PIX [>= (src_frame + 1) x height x width]: the frame ring",
             frame_extent(info.width, info.height, info.n));
    t.buffer("dst", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dst,
             "float [>= (dst_frame + 1) x height x width]: the planes of level 0",
             plane_extent(info.width, info.height));
    t.scalar("src_frame", &A::src_frame, "ring slot read");
    t.scalar("dst_frame", &A::dst_frame, "plane of dst written");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmMcExtractLumaInfo& info);
  // 16 x 16 workgroups covering the frame.
  static constexpr gpu::GroupDims kGroup{.x = 16, .y = 16, .z = 1};
  static gpu::LaunchGrid grid(const NlmMcExtractLumaInfo& info) {
    return image_grid(info.width, info.height, kGroup);
  }
};

}  // namespace lumivex::core::kernels::motion
