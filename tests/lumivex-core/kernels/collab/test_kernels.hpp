// Small test kernels that run the collaborative filter's device functions
// one family at a time on the device, for the Vulkan tests (which run them)
// and the CUDA compile test. Each works in workgroups of 64 units, eight
// groups of eight lanes, unit u = 64 x workgroup + local_unit().
//
// Owns: the test kernels' descriptions. Depends on: lumivex_kernels (the
// dialect sources). Thread safety: values; specs point at static text.
#pragma once

#include <vector>

#include "lumivex/gpu/kernel.hpp"
#include "support/table_kernel.hpp"

namespace lumivex::test::kernels::collab {

// "ct_plane_ops": group_base, plane_ssd_reduce8, transpose8 and both
// insertions. Buffers (read): values (float, 1 per unit), blocks (float, 64
// per group: row r of group g at 64g + 8r), list_dist (float) and list_pos
// (uint), one entry per unit, cand_dist (float) and cand_pos (uint), 4
// candidates per group. Buffers (written): ids (uint, 4 per unit: lane8,
// subgroup_lane, group_base, local unit), sums (float, per unit), once and
// twice (float, blocks after one and two transposes), out_dist
// (float) and out_pos (uint), 2 per unit: the list after the candidates
// through shift_insert8, then through shift_insert8_gated.
gpu::KernelSpec plane_ops_kernel();

// "ct_transforms": the DCT basis, dct8_reg_fwd and dct8_reg_inv on rows and
// (with transpose8) on 8x8 blocks, and safe_reciprocal. Buffers (read): rows
// (float, 8 per unit), blocks (float, 64 per group), recip_in (float, per
// unit). Written: basis (float, per unit: dct_basis[local unit]), fwd1, inv1
// (8 per unit: the row forward, then back), fwd2, inv2 (64 per group: the
// block's 2-D forward transform as the lanes hold it, then back), recips
// (per unit, floor 1e-12).
gpu::KernelSpec transforms_kernel();

// "ct_group_aggregate", one spec a layout of the accumulators (packed:
// "ct_group_aggregate_packed"): WIDTH 16, HEIGHT 12, STORED_CH 2, no
// subgroups. Buffers (read): uints (10 per unit: px, py, pt, climit, x, y,
// element, add_weight, channel, slot), ints (cv, 1 per unit), floats (value,
// weight, 2 per unit), kaiser (8 taps); read-written: accum (int, 2 a pixel,
// packed 1), wsum (int, packed uint64_t: weight and channel 0's value);
// written: packed (uint, 3 per unit: pack_pos_t(px, py, pt), unpack_t of it,
// unpack_x | unpack_y << 16 of it), clamped (uint, clamp_top_left(cv,
// climit)). Scalars: count (uint, units that work), scale (float). Unit i <
// count also runs scatter_patch(value, weight, x, y, element, add_weight !=
// 0, channel, slot, scale).
inline constexpr uint32_t kAggregateWidth = 16;
inline constexpr uint32_t kAggregateHeight = 12;
inline constexpr uint32_t kAggregateStoredCh = 2;
gpu::KernelSpec group_aggregate_kernel(bool packed);

// Every test kernel, for the compile tests (the engine's kernels are the
// kernel registry's).
std::vector<TableKernel> kernel_table();

}  // namespace lumivex::test::kernels::collab
