/*
 * Builds kernel descriptions whose bodies call the filter's device functions directly and write
 * the results to separate buffers. Each description joins a body from the constants below with its
 * buffers, its workgroup shape and the engine sources it includes. Bodies refer to buffers, shared
 * arrays, scalars and constants by name, so a renamed entry must change in both places.
 * kernel_table gathers the descriptions, with the aggregation one in both accumulator layouts.
 */
#include "lumivex-core/kernels/collab/test_kernels.hpp"

#include <string_view>

#include "kernels/collab/aggregate.hpp"
#include "kernels/collab/group.hpp"
#include "kernels/collab/plane_ops.hpp"
#include "kernels/collab/transforms.hpp"

namespace lumivex::test::kernels::collab {

namespace {

using gpu::Access;
using gpu::ElemType;
using gpu::KernelSpec;
using gpu::ScalarType;
namespace ck = core::kernels::collab;

// Here i numbers units and g groups of eight across the whole dispatch: unit 10 of workgroup 1 has
// i = 64 + 10 = 74 and g = 8 + 1 = 9. The second transpose works on the registers the first one
// left, so it brings the block back. Both insertions start from the same list entry and take the
// group's four candidates in the same order, each with its own running entry, so their results
// compare pairwise.
constexpr std::string_view kPlaneOpsBody = R"(
void kernel_main() {
  uint unit = local_unit();
  uint lane = lane8();
  uint group = unit / 8u;
  uint g = gl_WorkGroupID.x * 8u + group;
  uint i = gl_WorkGroupID.x * 64u + unit;
  ids[4u * i] = lane;
  ids[4u * i + 1u] = subgroup_lane();
  ids[4u * i + 2u] = group_base();
  ids[4u * i + 3u] = unit;
  sums[i] = plane_ssd_reduce8(values[i]);

  float regs[8];
  for (uint k = 0u; k < 8u; ++k) {
    regs[k] = blocks[64u * g + 8u * lane + k];
  }
  transpose8(regs, lane);
  for (uint k = 0u; k < 8u; ++k) {
    once[64u * g + 8u * lane + k] = regs[k];
  }
  transpose8(regs, lane);
  for (uint k = 0u; k < 8u; ++k) {
    twice[64u * g + 8u * lane + k] = regs[k];
  }

  float d_plain = list_dist[i];
  uint p_plain = list_pos[i];
  float d_gated = d_plain;
  uint p_gated = p_plain;
  uint base = group_base();
  for (uint c = 0u; c < 4u; ++c) {
    float cd = cand_dist[4u * g + c];
    uint cp = cand_pos[4u * g + c];
    shift_insert8(d_plain, p_plain, cd, cp, lane);
    shift_insert8_gated(d_gated, p_gated, cd, cp, lane, base);
  }
  out_dist[2u * i] = d_plain;
  out_pos[2u * i] = p_plain;
  out_dist[2u * i + 1u] = d_gated;
  out_pos[2u * i + 1u] = p_gated;
}
)";

// The units fill the shared basis together, so the barrier must stand before the first read:
// without it a unit could use entries another has not written yet. The 2-D forward ends without a
// transpose back, which leaves the block transposed, and the inverse's single transpose restores
// its orientation. Both inverses start from the registers the forward left, so their outputs carry
// the rounding of the whole round trip.
constexpr std::string_view kTransformsBody = R"(
void kernel_main() {
  uint unit = local_unit();
  uint lane = lane8();
  uint group = unit / 8u;
  uint g = gl_WorkGroupID.x * 8u + group;
  uint i = gl_WorkGroupID.x * 64u + unit;
  fill_dct8_basis(unit);
  barrier();
  basis[i] = dct_basis[unit];

  float r[8];
  for (uint k = 0u; k < 8u; ++k) {
    r[k] = rows[8u * i + k];
  }
  dct8_reg_fwd(r);
  for (uint k = 0u; k < 8u; ++k) {
    fwd1[8u * i + k] = r[k];
  }
  dct8_reg_inv(r);
  for (uint k = 0u; k < 8u; ++k) {
    inv1[8u * i + k] = r[k];
  }

  float b[8];
  for (uint k = 0u; k < 8u; ++k) {
    b[k] = blocks[64u * g + 8u * lane + k];
  }
  dct8_reg_fwd(b);
  transpose8(b, lane);
  dct8_reg_fwd(b);
  for (uint k = 0u; k < 8u; ++k) {
    fwd2[64u * g + 8u * lane + k] = b[k];
  }
  dct8_reg_inv(b);
  transpose8(b, lane);
  dct8_reg_inv(b);
  for (uint k = 0u; k < 8u; ++k) {
    inv2[64u * g + 8u * lane + k] = b[k];
  }
  recips[i] = safe_reciprocal(recip_in[i], 1e-12f);
}
)";

// Units from count upward return before touching a buffer, so count need not be a multiple of 64:
// with count 100, units 100 to 127 of the second workgroup do nothing. The unpacked x and y share
// one word, so x 5 and y 3 read back as 0x30005.
constexpr std::string_view kGroupAggregateBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= count) {
    return;
  }
  uint p = pack_pos_t(uints[10u * i], uints[10u * i + 1u], uints[10u * i + 2u]);
  packed[3u * i] = p;
  packed[3u * i + 1u] = unpack_t(p);
  packed[3u * i + 2u] = unpack_x(p) | (unpack_y(p) << 16u);
  clamped[i] = clamp_top_left(ints[i], uints[10u * i + 3u]);
  scatter_patch(floats[2u * i], floats[2u * i + 1u], uints[10u * i + 4u], uints[10u * i + 5u],
                uints[10u * i + 6u], uints[10u * i + 7u] != 0u, uints[10u * i + 8u],
                uints[10u * i + 9u], scale);
}
)";

}  // namespace

KernelSpec plane_ops_kernel() {
  KernelSpec s;
  s.name = "ct_plane_ops";
  s.group = {64, 1, 1};
  s.uses_subgroups = true;
  s.buffers = {{"values", ElemType::Float, Access::ReadOnly},
               {"blocks", ElemType::Float, Access::ReadOnly},
               {"list_dist", ElemType::Float, Access::ReadOnly},
               {"list_pos", ElemType::Uint, Access::ReadOnly},
               {"cand_dist", ElemType::Float, Access::ReadOnly},
               {"cand_pos", ElemType::Uint, Access::ReadOnly},
               {"ids", ElemType::Uint, Access::WriteOnly},
               {"sums", ElemType::Float, Access::WriteOnly},
               {"once", ElemType::Float, Access::WriteOnly},
               {"twice", ElemType::Float, Access::WriteOnly},
               {"out_dist", ElemType::Float, Access::WriteOnly},
               {"out_pos", ElemType::Uint, Access::WriteOnly}};
  s.includes = {ck::kPlaneOpsSource};
  s.body = kPlaneOpsBody;
  return s;
}

KernelSpec transforms_kernel() {
  KernelSpec s;
  s.name = "ct_transforms";
  s.group = {64, 1, 1};
  s.uses_subgroups = true;
  s.buffers = {{"rows", ElemType::Float, Access::ReadOnly},
               {"blocks", ElemType::Float, Access::ReadOnly},
               {"recip_in", ElemType::Float, Access::ReadOnly},
               {"basis", ElemType::Float, Access::WriteOnly},
               {"fwd1", ElemType::Float, Access::WriteOnly},
               {"inv1", ElemType::Float, Access::WriteOnly},
               {"fwd2", ElemType::Float, Access::WriteOnly},
               {"inv2", ElemType::Float, Access::WriteOnly},
               {"recips", ElemType::Float, Access::WriteOnly}};
  // One entry for each of the 64 units that fill it, so this length and the group size belong
  // together.
  s.shared = {{"dct_basis", ElemType::Float, 64}};
  s.includes = {ck::dct8_basis_source(), ck::kDct8SharedBasisSource, ck::kDct8Source,
                ck::kTransformsSource, ck::kPlaneOpsSource};
  s.body = kTransformsBody;
  return s;
}

KernelSpec group_aggregate_kernel(bool packed) {
  // The layout decides the element type of wsum, ACCUM_VALUES and the included sources, which must
  // all agree. The body is the same for both.
  const ck::AccumLayout layout = packed ? ck::AccumLayout::Packed : ck::AccumLayout::Pair;
  KernelSpec s;
  s.name = packed ? "ct_group_aggregate_packed" : "ct_group_aggregate";
  s.group = {64, 1, 1};
  s.buffers = {{"uints", ElemType::Uint, Access::ReadOnly},
               {"ints", ElemType::Int, Access::ReadOnly},
               {"floats", ElemType::Float, Access::ReadOnly},
               {"kaiser", ElemType::Float, Access::ReadOnly},
               {"accum", ElemType::Int, Access::ReadWrite},
               {"wsum", packed ? ElemType::Uint64 : ElemType::Int, Access::ReadWrite},
               {"packed", ElemType::Uint, Access::WriteOnly},
               {"clamped", ElemType::Uint, Access::WriteOnly}};
  s.scalars = {{"count", ScalarType::Uint}, {"scale", ScalarType::Float}};
  // PIXELS is 16 * 12 = 192, and patch positions and slots in the test's input have to fit these
  // sizes.
  s.consts = {{"WIDTH", kAggregateWidth},
              {"STORED_CH", kAggregateStoredCh},
              {"ACCUM_VALUES", ck::accum_values(kAggregateStoredCh, layout)},
              {"PIXELS", kAggregateWidth * kAggregateHeight}};
  s.includes = {ck::kGroupSource};
  for (std::string_view source : ck::aggregate_sources(layout)) s.includes.push_back(source);
  s.body = kGroupAggregateBody;
  return s;
}

// A kernel added to this folder reaches the compile tests through an entry here.
std::vector<TableKernel> kernel_table() {
  std::vector<TableKernel> t;
  t.push_back({"ct_plane_ops", plane_ops_kernel()});
  t.push_back({"ct_transforms", transforms_kernel()});
  t.push_back({"ct_group_aggregate", group_aggregate_kernel(false)});
  t.push_back({"ct_group_aggregate_packed", group_aggregate_kernel(true)});
  return t;
}

}  // namespace lumivex::test::kernels::collab
