// nlm_horizontal_sum: the second pass of the separable road for one spatial
// offset. Every output entry (x, y) is the sum of the distance plane over the
// 2P + 1 entries of row y centred on column x, columns outside the frame
// replaced by the nearest edge column, added one at a time from the left end
// of the window starting at 0.0. nlm_vertical_weight then sums the result
// over 2P + 1 rows, completing the square patch.
//
// Owns: NlmHorizontalSumInfo, NlmHorizontalSumArgs, the kernel NlmHorizontalSum
// (kernel.hpp) and what the horizontal-sum family shares. Depends on: the GPU
// runtime's kernel descriptions, helpers.hpp. Thread safety: records and
// descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

struct NlmHorizontalSum;

struct NlmHorizontalSumInfo {
  using Kernel = NlmHorizontalSum;

  uint32_t width = 0;         // compile-time: frame width
  uint32_t height = 0;        // compile-time: frame height
  uint32_t patch_radius = 0;  // compile-time: P, a window of 2P + 1 columns
  uint32_t block_x = 32;      // compile-time: workgroup width
  uint32_t block_y = 8;       // compile-time: workgroup height

  friend bool operator==(const NlmHorizontalSumInfo&, const NlmHorizontalSumInfo&) = default;
};

struct NlmHorizontalSumArgs {
  gpu::BufferView input, output;
};

namespace detail {
// Floats in one shared tile of a horizontal sum: the block widened by P
// columns on either side (TILE_W = block_x + 2P), block_y rows.
inline uint32_t horizontal_tile_len(uint32_t block_x, uint32_t block_y, uint32_t patch_radius) {
  return (block_x + 2 * patch_radius) * block_y;
}

// The fields both horizontal-sum records carry, after their names, and the
// constants of the tile.
template <class Table, class Info>
void horizontal_sum_fields(Table& t, Info& info, bool pair) {
  t.field("width", info.width, as_uint("WIDTH"));
  t.field("height", info.height, as_uint("HEIGHT"));
  t.field("patch_radius", info.patch_radius, as_uint("PATCH_RADIUS"));
  t.field("block_x", info.block_x, as_uint("BLOCK_X"));
  t.field("block_y", info.block_y, as_uint("BLOCK_Y"));
  t.derived(as_uint("TILE_W"), info.block_x + 2 * info.patch_radius, "the block widened by P");
  t.derived(as_uint("TILE_LEN"), horizontal_tile_len(info.block_x, info.block_y, info.patch_radius),
            "floats of one tile");
  t.derived(as_uint("WINDOW"), 2 * info.patch_radius + 1, "columns of a window");
  t.derived(as_bool("PAIR"), pair, "the pair kernel");
}

// What both horizontal-sum kernels (one plane and a pair of planes) share in
// their description: the checks, the name, the group, the include and the
// one body of the family, built with PAIR for the pair. The table adds the
// constants and the planes, the kernel its shared tiles.
gpu::GpuResult<gpu::KernelSpec> horizontal_sum_family_spec(std::string_view name, uint32_t width,
                                                           uint32_t height, uint32_t block_x,
                                                           uint32_t block_y);
}  // namespace detail

struct NlmHorizontalSum {
  using Args = NlmHorizontalSumArgs;
  static constexpr std::string_view kName = "nlm_horizontal_sum";

  static void table(auto& t, auto& info) {
    using A = NlmHorizontalSumArgs;
    t.record("NlmHorizontalSumInfo");
    detail::horizontal_sum_fields(t, info, false);
    t.buffer("input", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::input,
             "float [height x width]: distance plane, pixel (x, y) at y x width + x",
             plane_extent(info.width, info.height));
    t.buffer("output", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::output,
             "float [height x width]: horizontal-sum plane; a buffer other than input (a "
             "workgroup reads columns that neighbouring groups write)",
             plane_extent(info.width, info.height));
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmHorizontalSumInfo& info);
  // Workgroups of block_x x block_y threads covering the frame.
  static gpu::LaunchGrid grid(const NlmHorizontalSumInfo& info) {
    return image_grid(info.width, info.height, {.x = info.block_x, .y = info.block_y, .z = 1});
  }
};

}  // namespace lumivex::core::kernels::nlmeans
