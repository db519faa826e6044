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

#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::nlmeans::kernels {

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

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmHorizontalSumInfo& info);

// Queues one pass: workgroups of block_x x block_y threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmHorizontalSumInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& output);
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmHorizontalSumInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& output);

namespace detail {
// Floats in one shared tile of a horizontal sum: the block widened by P
// columns on either side (TILE_W = block_x + 2P), block_y rows.
inline uint32_t horizontal_tile_len(uint32_t block_x, uint32_t block_y, uint32_t patch_radius) {
  return (block_x + 2 * patch_radius) * block_y;
}

// What both horizontal-sum kernels (one plane and a pair of planes) share in
// their description: the checks, the name, the group, the compile-time
// values of the tile, the include and the one body of the family, built with
// PAIR for the pair. The caller adds its planes and its shared tiles.
gpu::GpuResult<gpu::KernelSpec> horizontal_sum_family_spec(std::string_view name, uint32_t width,
                                                           uint32_t height, uint32_t patch_radius,
                                                           uint32_t block_x, uint32_t block_y,
                                                           bool pair);
}  // namespace detail

}  // namespace lumivex::core::nlmeans::kernels
