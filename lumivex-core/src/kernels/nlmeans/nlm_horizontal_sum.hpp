// nlm_horizontal_sum: the second pass of the separable road for one spatial
// offset. Every output entry (x, y) is the sum of the distance plane over the
// 2P + 1 entries of row y centred on column x, columns outside the frame
// replaced by the nearest edge column, added one at a time from the left end
// of the window starting at 0.0. nlm_vertical_weight then sums the result
// over 2P + 1 rows, completing the square patch.
//
// Owns: NlmHorizontalSumInfo, its kernel description and its launch. Depends
// on: the GPU runtime's client and kernel descriptions, helpers.hpp. Thread
// safety: records and descriptions are values; a launch uses the caller's
// client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_horizontal_sum. Buffers, in launch order:
//   input   float, read  [height x width]  distance plane, pixel (x, y) at y x width + x
//   output  float, write [height x width]  horizontal-sum plane; a buffer other than
//           input (a workgroup reads columns that neighbouring groups write)
// No run-time scalars. The kernel is named "nlm_horizontal_sum".
struct NlmHorizontalSumInfo {
  uint32_t width = 0;         // compile-time: frame width
  uint32_t height = 0;        // compile-time: frame height
  uint32_t patch_radius = 0;  // compile-time: P, a window of 2P + 1 columns
  uint32_t block_x = 32;      // compile-time: workgroup width
  uint32_t block_y = 8;       // compile-time: workgroup height

  friend bool operator==(const NlmHorizontalSumInfo&, const NlmHorizontalSumInfo&) = default;
};

// What a launch binds, described field by field in the record's table.
struct NlmHorizontalSumArgs {
  gpu::BufferView input, output;
};

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmHorizontalSumInfo& info);

// Queues one pass: workgroups of block_x x block_y threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmHorizontalSumInfo& info, const NlmHorizontalSumArgs& args);
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmHorizontalSumInfo& info,
                            const NlmHorizontalSumArgs& args);

RecordTable<NlmHorizontalSumArgs> record_table(const NlmHorizontalSumInfo& info);
std::string debug_text(const NlmHorizontalSumInfo& info);

namespace detail {
// Floats in one shared tile of a horizontal sum: the block widened by P
// columns on either side (TILE_W = block_x + 2P), block_y rows.
inline uint32_t horizontal_tile_len(uint32_t block_x, uint32_t block_y, uint32_t patch_radius) {
  return (block_x + 2 * patch_radius) * block_y;
}

// The fields both horizontal-sum records carry, after their names, and the
// constants of the tile.
template <class Table>
void horizontal_sum_fields(Table& t, uint32_t width, uint32_t height, uint32_t patch_radius,
                           uint32_t block_x, uint32_t block_y, bool pair) {
  t.field("width", width, as_uint("WIDTH"));
  t.field("height", height, as_uint("HEIGHT"));
  t.field("patch_radius", patch_radius, as_uint("PATCH_RADIUS"));
  t.field("block_x", block_x, as_uint("BLOCK_X"));
  t.field("block_y", block_y, as_uint("BLOCK_Y"));
  t.derived(as_uint("TILE_W"), block_x + 2 * patch_radius, "the block widened by P");
  t.derived(as_uint("TILE_LEN"), horizontal_tile_len(block_x, block_y, patch_radius),
            "floats of one tile");
  t.derived(as_uint("WINDOW"), 2 * patch_radius + 1, "columns of a window");
  t.derived(as_bool("PAIR"), pair, "the pair kernel");
}

// What both horizontal-sum kernels (one plane and a pair of planes) share in
// their description: the checks, the name, the group, the include and the
// one body of the family, built with PAIR for the pair. The caller's table
// adds the constants and its planes, the caller its shared tiles.
gpu::GpuResult<gpu::KernelSpec> horizontal_sum_family_spec(std::string_view name, uint32_t width,
                                                           uint32_t height, uint32_t block_x,
                                                           uint32_t block_y);
}  // namespace detail

}  // namespace lumivex::core::kernels::nlmeans
