// nlm_vertical_weight: the third pass of the separable road for one spatial
// offset q. It sums the horizontal-sum plane over the 2P + 1 rows centred on
// each pixel (rows outside the frame replaced by the nearest edge row, added
// top to bottom from 0.0), which gives the patch distance of p to p + q, and
// writes its Welsch weight exp(-max(d - noise_offset, 0) x h2_inv_norm) into
// the weight plane. nlm_accumulate reads that one plane at p (partner p + q)
// and at p - q (partner p - q), so one launch serves q and its mirror.
//
// Owns: NlmVerticalWeightInfo, its kernel description and its launch.
// Depends on: the GPU runtime's client and kernel descriptions, helpers.hpp.
// Thread safety: records and descriptions are values; a launch uses the
// caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_vertical_weight. Buffers and scalars, in launch order:
//   input         float, read  [height x width]  horizontal-sum plane
//   output        float, write [height x width]  weight plane, values in [0, 1];
//                 a buffer other than input
//   h2_inv_norm   float        weight normaliser
//   noise_offset  float        distance offset of this q (its spatial offset table entry)
// The kernel is named "nlm_vertical_weight".
struct NlmVerticalWeightInfo {
  uint32_t width = 0;         // compile-time: frame width
  uint32_t height = 0;        // compile-time: frame height
  uint32_t patch_radius = 0;  // compile-time: P, a window of 2P + 1 rows
  uint32_t block_x = 32;      // compile-time: workgroup width
  uint32_t block_y = 8;       // compile-time: workgroup height

  friend bool operator==(const NlmVerticalWeightInfo&, const NlmVerticalWeightInfo&) = default;
};

// What a launch binds and passes.
struct NlmVerticalWeightArgs {
  gpu::BufferView input, output;
  float h2_inv_norm = 0.0f, noise_offset = 0.0f;
};

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmVerticalWeightInfo& info);

// Queues one pass: workgroups of block_x x block_y threads covering the frame.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmVerticalWeightInfo& info, const NlmVerticalWeightArgs& args);
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmVerticalWeightInfo& info,
                            const NlmVerticalWeightArgs& args);

RecordTable<NlmVerticalWeightArgs> record_table(const NlmVerticalWeightInfo& info);
std::string debug_text(const NlmVerticalWeightInfo& info);

namespace detail {
// The fields both vertical records carry of the tile (width, height,
// patch_radius, block_x, block_y) and the tile's constants.
template <class Table>
void vertical_family_fields(Table& t, uint32_t width, uint32_t height, uint32_t patch_radius,
                            uint32_t block_x, uint32_t block_y, bool pair) {
  t.field("width", width, as_uint("WIDTH"));
  t.field("height", height, as_uint("HEIGHT"));
  t.field("patch_radius", patch_radius, as_uint("PATCH_RADIUS"));
  t.field("block_x", block_x, as_uint("BLOCK_X"));
  t.field("block_y", block_y, as_uint("BLOCK_Y"));
  t.derived(as_uint("TILE_LEN"), block_x * (block_y + 2 * patch_radius), "floats of one tile");
  t.derived(as_uint("WINDOW"), 2 * patch_radius + 1, "rows of a window");
  t.derived(as_bool("PAIR"), pair, "the pair kernel");
}

// What both vertical kernels (the weight of one plane, and the weights and
// accumulation of a pair, nlm_vweight_pair_accumulate) share in their
// description: the name, the group, the column tile(s), the exactness and
// the one body of the family, built with PAIR for the pair. The caller has
// checked its record; its table adds the constants, buffers and scalars, the
// caller the includes.
gpu::KernelSpec vertical_family_spec(std::string name, uint32_t patch_radius, uint32_t block_x,
                                     uint32_t block_y, bool pair);
}  // namespace detail

}  // namespace lumivex::core::kernels::nlmeans
