// The one description builder of the four fused window kernels (single and
// pair window, each plain and with a guide ring), in either form of the
// window: the record checks, the block widened by the patch margin that a
// workgroup keeps in shared memory, and the buffers, scalars, shared arrays
// and compile-time values, so the single and the pair form cannot drift.
//
// Owns: FusedWindowFields, FusedPairFields, FusedTile and the builder.
// Depends on: the GPU runtime's kernel descriptions, launch_shape.hpp,
// record_checks.hpp, helpers.hpp and fused_window_source.hpp; on no record of
// a particular kernel. Thread safety: pure functions.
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

// The compile-time fields only the pair window carries.
struct FusedPairFields {
  bool use_confidence = false;
  uint32_t step = 1;
  uint32_t blocks_x = 1;
  uint32_t blocks_y = 1;
};

// What a fused window launch binds and passes: the single window binds the
// offset table and passes frame_t and h2_inv_norm, the pair window binds the
// confidence fields and passes every scalar; `reference` is bound by the
// guide forms only.
struct FusedWindowArgs {
  gpu::BufferView input, reference, accum, weight_sum, max_weight, conf_fwd, conf_bwd,
      spatial_offset_lut;
  uint32_t frame_t = 0, frame_fwd = 0, frame_bwd = 0;
  float h2_inv_norm = 0.0f, noise_offset = 0.0f;
};

// The block widened by the patch margin on every side.
struct FusedTile {
  uint32_t w, h;
};

inline FusedTile fused_tile(uint32_t block_x, uint32_t block_y, uint32_t patch_radius) {
  return {block_x + 2 * patch_radius, block_y + 2 * patch_radius};
}

// Workgroup-shared bytes: the centre tile of n-lane pixels and one float
// distance tile (single) or two (pair) over the widened block.
uint64_t fused_window_shared_bytes(const FusedWindowFields& f, bool pair);

// The table of the four fused window records (record_table.hpp), under the
// record's name: the shared fields (and the pair's, use_confidence shown
// after n), the constants the body reads, the buffers and the scalars.
template <class Table>
void fused_window_fields(Table& t, std::string_view record, const FusedWindowFields& f,
                         const std::optional<FusedPairFields>& pair, bool use_reference) {
  using A = FusedWindowArgs;
  const gpu::ElemType pix = pixel_elem_of(f.n);
  const FusedPairFields p = pair.value_or(FusedPairFields{});
  const FusedTile tile = fused_tile(f.block_x, f.block_y, f.patch_radius);
  t.record(record);
  t.field("n", f.n, as_int("LANES"));
  if (pair) t.flag("use_confidence", p.use_confidence);  // USE_CONFIDENCE below
  t.field("width", f.width, as_uint("WIDTH"));
  t.field("height", f.height, as_uint("HEIGHT"));
  t.field("channels", f.channels, as_int("CHANNELS"));
  t.field("patch_radius", f.patch_radius, as_uint("PATCH_RADIUS"));
  t.field("search_radius", f.search_radius, as_int("SEARCH_SPAN"));
  t.field("block_x", f.block_x, as_uint("BLOCK_X"));
  t.field("block_y", f.block_y, as_uint("BLOCK_Y"));
  t.derived(as_bool("PAIR"), pair.has_value(), "the pair window");
  t.derived(as_bool("USE_REFERENCE"), use_reference, "distances on the guide ring");
  t.derived(as_bool("USE_CONFIDENCE"), p.use_confidence, "the pair's weights by confidence");
  if (pair) {
    t.field("step", p.step, as_uint("STEP"));
    t.field("blocks_x", p.blocks_x, as_uint("BLOCKS_X"));
    t.field("blocks_y", p.blocks_y, as_uint("BLOCKS_Y"));
  } else {
    t.derived(as_uint("STEP"), p.step, "no confidence grid");
    t.derived(as_uint("BLOCKS_X"), p.blocks_x, "no confidence grid");
    t.derived(as_uint("BLOCKS_Y"), p.blocks_y, "no confidence grid");
  }
  t.derived(as_uint("TILE_W"), tile.w, "the block widened by the patch margin");
  t.derived(as_uint("TILE_H"), tile.h, "the block heightened by the patch margin");
  t.derived(as_uint("COL_SIZE"), tile.w * f.block_y, "one half of the column tile");
  t.derived(as_uint("THREADS"), f.block_x * f.block_y, "threads of a workgroup");
  t.derived(as_uint("WINDOW"), 2 * f.search_radius + 1, "offsets of a window row");
  t.buffer("input", pix, gpu::Access::ReadOnly, &A::input,
           "PIX [slots x height x width]: the frame ring (values)",
           frame_extent(f.width, f.height, f.n));
  if (use_reference) {
    t.buffer("reference", pix, gpu::Access::ReadOnly, &A::reference,
             "PIX [slots x height x width]: the guide ring (distances), slot s guiding slot s "
             "of input",
             frame_extent(f.width, f.height, f.n));
  }
  t.buffer("accum", pix, gpu::Access::ReadWrite, &A::accum,
           "PIX [height x width]: value accumulator", frame_extent(f.width, f.height, f.n));
  t.buffer("weight_sum", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::weight_sum,
           "float [height x width]: weight-sum accumulator", plane_extent(f.width, f.height));
  t.buffer("max_weight", gpu::ElemType::Float, gpu::Access::ReadWrite, &A::max_weight,
           "float [height x width]: largest-weight accumulator", plane_extent(f.width, f.height));
  if (pair) {
    t.buffer("conf_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::conf_fwd,
             "float [blocks_y x blocks_x]: confidence of the frame_fwd neighbour per block (read "
             "only with use_confidence; otherwise any buffer, e.g. one float for both)",
             p.use_confidence ? Extent{uint64_t{p.blocks_x} * p.blocks_y} : Extent{1},
             Binding::MayAlias);
    t.buffer("conf_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::conf_bwd,
             "float [blocks_y x blocks_x]: the same for frame_bwd",
             p.use_confidence ? Extent{uint64_t{p.blocks_x} * p.blocks_y} : Extent{1},
             Binding::MayAlias);
    t.scalar("frame_t", &A::frame_t, "slot of the centre frame");
    t.scalar("frame_fwd", &A::frame_fwd, "slot of the earlier neighbour, compared at p + q");
    t.scalar("frame_bwd", &A::frame_bwd, "slot of the later neighbour, compared at p - q");
    t.scalar("h2_inv_norm", &A::h2_inv_norm, "weight normaliser");
    t.scalar("noise_offset", &A::noise_offset, "distance offset of every weight");
  } else {
    t.buffer("spatial_offset_lut", gpu::ElemType::Float, gpu::Access::ReadOnly,
             &A::spatial_offset_lut,
             "float [(2 search_radius + 1)^2]: distance offset of q = (qx, qy) at "
             "(qy + S) x (2S + 1) + (qx + S)",
             Extent{(2 * uint64_t{f.search_radius} + 1) * (2 * uint64_t{f.search_radius} + 1)});
    t.scalar("frame_t", &A::frame_t, "slot of the frame being denoised");
    t.scalar("h2_inv_norm", &A::h2_inv_norm, "weight normaliser");
  }
}

// The description of the kernel `name` (its short name; "_n_" and n follow):
// the single window without `pair`, the pair window with it; with
// use_reference the distances are measured on a `reference` ring bound
// second. A fault names the kernel and the field when the frame, the radii
// (at most 8 each, the limits the body is written for), the block or the
// confidence grid does not fit.
gpu::GpuResult<gpu::KernelSpec> fused_window_spec(std::string_view name, const FusedWindowFields& f,
                                                  const std::optional<FusedPairFields>& pair,
                                                  bool use_reference, WindowForm form);

}  // namespace lumivex::core::kernels::nlmeans
