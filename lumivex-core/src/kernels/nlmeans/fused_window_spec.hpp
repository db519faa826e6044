// The one description builder of the four fused window kernels (single and
// pair window, each plain and with a guide ring), in either form of the
// window: the record checks, the block widened by the patch margin that a
// workgroup keeps in shared memory, and the buffers, scalars, shared arrays
// and compile-time values, so the single and the pair form cannot drift.
//
// Owns: FusedWindowFields, FusedPairFields, FusedTile, the table and the
// builder. Depends on: the GPU runtime's kernel descriptions, launch_shape.hpp,
// record_checks.hpp, helpers.hpp and fused_window_source.hpp; on no record of a
// particular kernel. Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_table.hpp"
#include "kernels/nlmeans/fused_window_source.hpp"
#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::core::kernels::nlmeans {

inline constexpr uint32_t kFusedMaxPatchRadius = 8;

// The compile-time fields both records carry, in record order.
struct FusedWindowFields {
  uint64_t n = 1;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 1;
  uint32_t patch_radius = 0;
  uint32_t search_radius = 0;
  uint32_t block_x = 32;
  uint32_t block_y = 8;
};

// The shared fields of either record.
template <class Info>
FusedWindowFields window_fields_of(const Info& i) {
  return {.n = i.n,
          .width = i.width,
          .height = i.height,
          .channels = i.channels,
          .patch_radius = i.patch_radius,
          .search_radius = i.search_radius,
          .block_x = i.block_x,
          .block_y = i.block_y};
}

// Which of the frame's workgroups a pair launch covers. A group whose
// patches and candidates' patches all lie inside the frame (an inner group)
// needs none of the in-frame tests; the others (edge groups) do. All covers
// every group, each taking its branch; Inner and Edge cover one kind each, so
// the two launches together leave what All leaves, bit for bit, and neither
// kernel carries the code of the other kind: a CPU device pays for a branch's
// code even where every lane of a group skips it.
enum class PairGroups : uint8_t { All, Inner, Edge };

// The frame's grid of workgroups and its inner groups, columns [x0, x1) of
// rows [y0, y1); an empty range when no group lies wholly inside.
struct PairGroupGrid {
  uint32_t groups_x = 0, groups_y = 0;
  uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;

  uint64_t inner() const { return uint64_t{x1 - x0} * (y1 - y0); }
  uint64_t edge() const { return uint64_t{groups_x} * groups_y - inner(); }
};
PairGroupGrid pair_group_grid(const FusedWindowFields& f);

// The most workgroups one dimension of a launch may count on every device:
// the edge groups of an Edge launch go in a line.
inline constexpr uint64_t kMaxGroupsInLine = 65535;

// Whether the frame's pair launches can be split into Inner and Edge: it has
// groups of both kinds, and the edge ones fit a line.
bool pair_groups_split(const FusedWindowFields& f);

// The compile-time fields only the pair window carries.
struct FusedPairFields {
  PairGroups groups = PairGroups::All;
  bool use_confidence = false;
  uint32_t step = 1;
  uint32_t blocks_x = 1;
  uint32_t blocks_y = 1;
  // The block columns and rows wholly inside the frame (1 to blocks_x, 1 to
  // blocks_y): a pixel of a block past them takes the nearest of them, since
  // a block that reaches past the edge compares clamped copies there.
  uint32_t inner_x = 1;
  uint32_t inner_y = 1;
};

// The block widened by the patch margin on every side.
struct FusedTile {
  uint32_t w, h;
};

inline FusedTile fused_tile(uint32_t block_x, uint32_t block_y, uint32_t patch_radius) {
  return {.w = block_x + 2 * patch_radius, .h = block_y + 2 * patch_radius};
}

// Workgroup-shared bytes: the centre tile of n-lane pixels and one float
// distance tile (single) or two (pair) over the widened block.
uint64_t fused_window_shared_bytes(const FusedWindowFields& f, bool pair);

// The table of the four fused window records (record_table.hpp) `info`, a
// single window's or a pair window's (which carries use_confidence and the
// confidence grid), under the record's name: the shared fields (and the
// pair's, use_confidence shown after n), the constants the body reads, the
// buffers and the scalars of its arguments `A`. The single window binds the
// offset table and passes frame_t and h2_inv_norm, the pair window binds the
// confidence fields and passes its neighbours' slots and the noise offset
// too; `reference` is bound by the guide forms only.
template <class A, class Table, class Info>
void fused_window_fields(Table& t, std::string_view record, Info& info) {
  constexpr bool pair = requires { info.use_confidence; };
  const gpu::ElemType pix = pixel_elem_of(info.n);
  const FusedPairFields none{};
  const FusedTile tile = fused_tile(info.block_x, info.block_y, info.patch_radius);
  t.record(record);
  t.field("n", info.n, as_int("LANES"));
  if constexpr (pair) t.flag("use_confidence", info.use_confidence);  // USE_CONFIDENCE below
  if constexpr (pair) t.field("groups", info.groups, as_int("GROUPS"));
  t.field("width", info.width, as_uint("WIDTH"));
  t.field("height", info.height, as_uint("HEIGHT"));
  t.field("channels", info.channels, as_int("CHANNELS"));
  t.field("patch_radius", info.patch_radius, as_uint("PATCH_RADIUS"));
  t.field("search_radius", info.search_radius, as_int("SEARCH_SPAN"));
  t.field("block_x", info.block_x, as_uint("BLOCK_X"));
  t.field("block_y", info.block_y, as_uint("BLOCK_Y"));
  t.derived(as_bool("PAIR"), pair, "the pair window");
  t.derived(as_bool("USE_REFERENCE"), info.use_reference, "distances on the guide ring");
  if constexpr (pair) {
    t.derived(as_bool("USE_CONFIDENCE"), info.use_confidence, "the pair's weights by confidence");
    t.field("step", info.step, as_uint("STEP"));
    t.field("blocks_x", info.blocks_x, as_uint("BLOCKS_X"));
    t.field("blocks_y", info.blocks_y, as_uint("BLOCKS_Y"));
    t.field("inner_x", info.inner_x, as_uint("INNER_X"));
    t.field("inner_y", info.inner_y, as_uint("INNER_Y"));
    const PairGroupGrid groups = pair_group_grid(window_fields_of(info));
    t.derived(as_uint("GROUPS_X"), groups.groups_x, "workgroup columns of the frame");
    t.derived(as_uint("GROUPS_Y"), groups.groups_y, "workgroup rows of the frame");
    t.derived(as_uint("INNER_GX0"), groups.x0, "the first inner workgroup column");
    t.derived(as_uint("INNER_GX1"), groups.x1, "past the last inner workgroup column");
    t.derived(as_uint("INNER_GY0"), groups.y0, "the first inner workgroup row");
    t.derived(as_uint("INNER_GY1"), groups.y1, "past the last inner workgroup row");
  } else {
    t.derived(as_int("GROUPS"), 0, "every workgroup");
    t.derived(as_bool("USE_CONFIDENCE"), none.use_confidence, "the pair's weights by confidence");
    t.derived(as_uint("STEP"), none.step, "no confidence grid");
    t.derived(as_uint("BLOCKS_X"), none.blocks_x, "no confidence grid");
    t.derived(as_uint("BLOCKS_Y"), none.blocks_y, "no confidence grid");
    t.derived(as_uint("INNER_X"), none.inner_x, "no confidence grid");
    t.derived(as_uint("INNER_Y"), none.inner_y, "no confidence grid");
  }
  t.derived(as_uint("TILE_W"), tile.w, "the block widened by the patch margin");
  t.derived(as_uint("TILE_H"), tile.h, "the block heightened by the patch margin");
  t.derived(as_uint("COL_SIZE"), tile.w * info.block_y, "one half of the column tile");
  t.derived(as_uint("THREADS"), info.block_x * info.block_y, "threads of a workgroup");
  t.derived(as_uint("WINDOW"), 2 * info.search_radius + 1, "offsets of a window row");
  t.buffer("input", pix, gpu::Access::ReadOnly, &A::input,
           "PIX [slots x height x width]: the frame ring (values)",
           frame_extent(info.width, info.height, info.n));
  if (info.use_reference) {
    t.buffer("reference", pix, gpu::Access::ReadOnly, &A::reference,
             "PIX [slots x height x width]: the guide ring (distances), slot s guiding slot s "
             "of input",
             frame_extent(info.width, info.height, info.n));
  }
  t.buffer("accum", pix, gpu::Access::ReadWrite, &A::accum,
           "PIX [height x width]: value accumulator",
           frame_extent(info.width, info.height, info.n));
  t.buffer("weight_sum", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::weight_sum,
           "float [height x width]: weight-sum accumulator", plane_extent(info.width, info.height));
  t.buffer("max_weight", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::max_weight,
           "float [height x width]: largest-weight accumulator",
           plane_extent(info.width, info.height));
  if constexpr (pair) {
    const Extent confidence = info.use_confidence
                                  ? Extent{.elements = uint64_t{info.blocks_x} * info.blocks_y}
                                  : Extent{.elements = 1};
    t.buffer("conf_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::conf_fwd,
             "float [blocks_y x blocks_x]: confidence of the frame_fwd neighbour per block (read "
             "only with use_confidence; otherwise any buffer, e.g. one float for both, which "
             "needs the kernel prepared with alias_mask)",
             confidence, Binding::MayAlias);
    t.buffer("conf_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::conf_bwd,
             "float [blocks_y x blocks_x]: the same for frame_bwd", confidence, Binding::MayAlias);
    t.scalar("frame_t", &A::frame_t, "slot of the centre frame (the same in both rings)");
    t.scalar("frame_fwd", &A::frame_fwd, "slot of the earlier neighbour, compared at p + q");
    t.scalar("frame_bwd", &A::frame_bwd, "slot of the later neighbour, compared at p - q");
    t.scalar("h2_inv_norm", &A::h2_inv_norm, "weight normaliser");
    t.scalar("noise_offset", &A::noise_offset, "distance offset of every weight");
    t.scalar("keep_fwd", &A::keep_fwd,
             "factor of the earlier neighbour's weights: 1, or 0 for a repeat padding the clip");
    t.scalar("keep_bwd", &A::keep_bwd, "the same for the later neighbour");
  } else {
    t.buffer("spatial_offset_lut", gpu::ElemType::Float, gpu::Access::ReadOnly,
             &A::spatial_offset_lut,
             "float [(2 search_radius + 1)^2]: distance offset of q = (qx, qy) at "
             "(qy + S) x (2S + 1) + (qx + S)",
             Extent{.elements = (2 * uint64_t{info.search_radius} + 1) *
                                (2 * uint64_t{info.search_radius} + 1)});
    t.scalar("frame_t", &A::frame_t, "slot of the frame being denoised (the same in both rings)");
    t.scalar("h2_inv_norm", &A::h2_inv_norm, "weight normaliser");
  }
}

// The description of the kernel `name` (its short name; "_n_" and n follow)
// without its table's parts: the single window without `pair`, the pair
// window with it; with use_reference the distances are measured on a
// `reference` ring bound second. The tile shape (DeviceForm::Direct) keeps
// its column tiles in shared memory with a workgroup of block_x x block_y
// threads; the lanes shape (FewerReads) has block_x threads in eight-lane
// groups, each a column of the block. A fault names the kernel and the field
// when the frame, the radii (at most 8 each, the limits the body is written
// for), the block (for the lanes shape a multiple of 8 wide) or the
// confidence grid does not fit.
gpu::GpuResult<gpu::KernelSpec> fused_window_spec(std::string_view name, const FusedWindowFields& f,
                                                  const std::optional<FusedPairFields>& pair,
                                                  bool use_reference, FusedForm form);

}  // namespace lumivex::core::kernels::nlmeans
