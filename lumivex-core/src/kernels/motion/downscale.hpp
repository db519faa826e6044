// nlm_mc_downscale: one level of a luma pyramid from the level below, each
// element the mean of a 2x2 block of the source plane (an odd last column or
// row repeats its even tap).
//
// Owns: NlmMcDownscaleInfo, its arguments and the kernel NlmMcDownscale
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
struct NlmMcDownscale;

// Along each axis the destination is at most half the source, rounded up:
// 2 (dst - 1) <= src - 1, all four sizes at least 1.
struct NlmMcDownscaleInfo {
  using Kernel = NlmMcDownscale;

  uint32_t src_width = 0;   // compile-time
  uint32_t src_height = 0;  // compile-time
  uint32_t dst_width = 0;   // compile-time
  uint32_t dst_height = 0;  // compile-time

  friend bool operator==(const NlmMcDownscaleInfo&, const NlmMcDownscaleInfo&) = default;
};

// What a launch binds and passes. The source and destination regions do not
// overlap.
struct NlmMcDownscaleArgs {
  gpu::BufferView src;
  gpu::BufferView dst;
  Scalar<uint32_t> src_frame;
  Scalar<uint32_t> dst_frame;
};

struct NlmMcDownscale {
  using Args = NlmMcDownscaleArgs;
  static constexpr std::string_view kName = "nlm_mc_downscale";

  static void table(auto& t, auto& info) {
    using A = NlmMcDownscaleArgs;
    t.record("NlmMcDownscaleInfo");
    t.field("src_width", info.src_width, as_uint("SRC_WIDTH"));
    t.field("src_height", info.src_height, as_uint("SRC_HEIGHT"));
    t.field("dst_width", info.dst_width, as_uint("DST_WIDTH"));
    t.field("dst_height", info.dst_height, as_uint("DST_HEIGHT"));
    t.buffer("src", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::src,
             "float [>= (src_frame + 1) x src_height x src_width]: the finer planes",
             plane_extent(info.src_width, info.src_height));
    t.buffer("dst", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dst,
             "float [>= (dst_frame + 1) x dst_height x dst_width]: the coarser planes",
             plane_extent(info.dst_width, info.dst_height));
    t.scalar("src_frame", &A::src_frame, "plane of src read");
    t.scalar("dst_frame", &A::dst_frame, "plane of dst written");
  }
  // Refuses sizes outside the contract above.
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmMcDownscaleInfo& info);
  // 16 x 16 workgroups covering the destination.
  static constexpr gpu::GroupDims kGroup{.x = 16, .y = 16, .z = 1};
  static gpu::LaunchGrid grid(const NlmMcDownscaleInfo& info) {
    return image_grid(info.dst_width, info.dst_height, kGroup);
  }
};

}  // namespace lumivex::core::kernels::motion
