// nlm_vertical_weight: the third pass of the separable road for one spatial
// offset q. It sums the horizontal-sum plane over the 2P + 1 rows centred on
// each pixel (rows outside the frame replaced by the nearest edge row, added
// top to bottom from 0.0), which gives the patch distance of p to p + q, and
// writes its Welsch weight exp(-max(d - noise_offset, 0) x h2_inv_norm) into
// the weight plane. nlm_accumulate reads that one plane at p (partner p + q)
// and at p - q (partner p - q), so one launch serves q and its mirror.
//
// Owns: NlmVerticalWeightInfo, NlmVerticalWeightArgs, the kernel
// NlmVerticalWeight (kernel.hpp) and what the vertical family shares. Depends
// on: the GPU runtime's kernel descriptions, helpers.hpp. Thread safety:
// records and descriptions are values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

struct NlmVerticalWeight;

struct NlmVerticalWeightInfo {
  using Kernel = NlmVerticalWeight;

  uint32_t width = 0;         // compile-time: frame width
  uint32_t height = 0;        // compile-time: frame height
  uint32_t patch_radius = 0;  // compile-time: P, a window of 2P + 1 rows
  uint32_t block_x = 32;      // compile-time: workgroup width
  uint32_t block_y = 8;       // compile-time: workgroup height

  friend bool operator==(const NlmVerticalWeightInfo&, const NlmVerticalWeightInfo&) = default;
};

struct NlmVerticalWeightArgs {
  gpu::BufferView input, output;
  Scalar<float> h2_inv_norm, noise_offset;
};

namespace detail {
// The fields both vertical records carry of the tile (width, height,
// patch_radius, block_x, block_y) and the tile's constants.
template <class Table, class Info>
void vertical_family_fields(Table& t, Info& info, bool pair) {
  t.field("width", info.width, as_uint("WIDTH"));
  t.field("height", info.height, as_uint("HEIGHT"));
  t.field("patch_radius", info.patch_radius, as_uint("PATCH_RADIUS"));
  t.field("block_x", info.block_x, as_uint("BLOCK_X"));
  t.field("block_y", info.block_y, as_uint("BLOCK_Y"));
  t.derived(as_uint("TILE_LEN"), info.block_x * (info.block_y + 2 * info.patch_radius),
            "floats of one tile");
  t.derived(as_uint("WINDOW"), 2 * info.patch_radius + 1, "rows of a window");
  t.derived(as_bool("PAIR"), pair, "the pair kernel");
}

// What both vertical kernels (the weight of one plane, and the weights and
// accumulation of a pair, nlm_vweight_pair_accumulate) share in their
// description: the name, the group, the column tile(s), the exactness and
// the one body of the family, built with PAIR for the pair. The caller has
// checked its record; the table adds the constants, buffers and scalars, the
// caller the includes.
gpu::KernelSpec vertical_family_spec(std::string name, uint32_t patch_radius, uint32_t block_x,
                                     uint32_t block_y, bool pair);
}  // namespace detail

struct NlmVerticalWeight {
  using Args = NlmVerticalWeightArgs;
  static constexpr std::string_view kName = "nlm_vertical_weight";

  static void table(auto& t, auto& info) {
    using A = NlmVerticalWeightArgs;
    t.record("NlmVerticalWeightInfo");
    detail::vertical_family_fields(t, info, false);
    t.buffer("input", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::input,
             "float [height x width]: horizontal-sum plane", plane_extent(info.width, info.height));
    t.buffer("output", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::output,
             "float [height x width]: weight plane, values in [0, 1]; a buffer other than input",
             plane_extent(info.width, info.height));
    t.scalar("h2_inv_norm", &A::h2_inv_norm, "weight normaliser");
    t.scalar("noise_offset", &A::noise_offset,
             "distance offset of this q (its spatial offset table entry)");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmVerticalWeightInfo& info);
  // Workgroups of block_x x block_y threads covering the frame.
  static gpu::LaunchGrid grid(const NlmVerticalWeightInfo& info) {
    return image_grid(info.width, info.height, {.x = info.block_x, .y = info.block_y, .z = 1});
  }
};

}  // namespace lumivex::core::kernels::nlmeans
