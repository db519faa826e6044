/*
 * Describes and launches the kernel that accumulates a forward and a backward neighbour frame in
 * one pass. A record is checked first, then turned into a kernel description whose constants,
 * shared arrays and buffers match the names the body text uses. The detail functions also serve
 * the variant that measures distances on a reference buffer, so a change to them reaches both
 * kernels. Buffers and scalars are matched by position, which ties the order in the description to
 * the order in launch.
 */
#include "nlmeans/kernels/nlm_fused_pair_window.hpp"

#include <array>
#include <string>
#include <string_view>

#include "nlmeans/kernels/fused_single_window_source.hpp"
#include "nlmeans/kernels/fused_window_checks.hpp"
#include "nlmeans/kernels/helpers.hpp"
#include "nlmeans/kernels/launch_shape.hpp"
#include "nlmeans/kernels/nlm_fused_pair_window_source.hpp"
#include "nlmeans/kernels/nlm_fused_single_window.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "nlm_fused_pair_accumulate_window";
constexpr std::string_view kRefName = "nlm_fused_pair_accumulate_window_ref";

}  // namespace

// Workgroup memory for one centre pixel of n four-byte lanes and two float distances per tile
// position. An 8 x 8 block with patch radius 3 has a 14 x 14 tile, so n = 4 needs 196 * (16 + 8) =
// 4704 bytes. The sum has to follow the arrays listed in spec.shared.
uint64_t shared_bytes(const NlmFusedPairAccumulateWindowInfo& info) {
  const FusedTile tile = fused_tile(info.block_x, info.block_y, info.patch_radius);
  // Widening the first factor makes the whole product 64-bit.
  return uint64_t{tile.w} * tile.h * (4 * info.n + 8);
}

namespace detail {

gpu::GpuResult<gpu::KernelSpec> fused_pair_window_spec(const NlmFusedPairAccumulateWindowInfo& info,
                                                       bool use_reference) {
  const std::string_view name = use_reference ? kRefName : kName;
  // Comes before anything is derived from the record, so the tile size and thread count below are
  // computed from radii and a block that passed.
  if (auto ok = check_fused_window(name, info); !ok) return std::unexpected(ok.error());
  // The block index divides by step and subtracts one from the counts.
  if (info.use_confidence && (info.step == 0 || info.blocks_x == 0 || info.blocks_y == 0)) {
    return record_fault(
        name, "use_confidence needs step, blocks_x and blocks_y of at least 1, got " +
                  std::to_string(info.step) + ", " + std::to_string(info.blocks_x) + ", " +
                  std::to_string(info.blocks_y));
  }
  // Dereferenced without a test, so it relies on the frame check above having been given the same
  // n.
  const gpu::ElemType pix = *pixel_elem(name, info.n);
  const FusedTile tile = fused_tile(info.block_x, info.block_y, info.patch_radius);
  gpu::KernelSpec spec;
  spec.name = std::string(name) + "_n_" + std::to_string(info.n);
  spec.group = {info.block_x, info.block_y, 1};
  spec.buffers.push_back({"input", pix, gpu::Access::ReadOnly});
  // Sits directly after input, which moves every later binding by one; the reference launch has to
  // pass its buffers in that same order.
  if (use_reference) spec.buffers.push_back({"reference", pix, gpu::Access::ReadOnly});
  spec.buffers.push_back({"accum", pix, gpu::Access::ReadWrite});
  spec.buffers.push_back({"weight_sum", gpu::ElemType::Float, gpu::Access::ReadWrite});
  spec.buffers.push_back({"max_weight", gpu::ElemType::Float, gpu::Access::ReadWrite});
  // Declared even when use_confidence is false, so a caller binds both confidence buffers either
  // way; the body then leaves them unread.
  spec.buffers.push_back({"conf_fwd", gpu::ElemType::Float, gpu::Access::ReadOnly});
  spec.buffers.push_back({"conf_bwd", gpu::ElemType::Float, gpu::Access::ReadOnly});
  // One noise_offset serves every search offset and both neighbours, where the single-window body
  // looks up a table entry per offset.
  spec.scalars = {{"frame_t", gpu::ScalarType::Uint},
                  {"frame_fwd", gpu::ScalarType::Uint},
                  {"frame_bwd", gpu::ScalarType::Uint},
                  {"h2_inv_norm", gpu::ScalarType::Float},
                  {"noise_offset", gpu::ScalarType::Float}};
  // The three arrays have the same length because the body indexes them with the same tile
  // position.
  spec.shared = {{"centre_tile", pix, tile.w * tile.h},
                 {"dist_fwd_tile", gpu::ElemType::Float, tile.w * tile.h},
                 {"dist_bwd_tile", gpu::ElemType::Float, tile.w * tile.h}};
  // THREADS is the stride with which the threads divide up the TILE_SIZE entries, so it must equal
  // the block area. STEP, BLOCKS_X and BLOCKS_Y may be zero without confidence, since the only
  // expression using them is then compiled out.
  spec.consts = {
      const_int("LANES", static_cast<int64_t>(info.n)),
      const_bool("USE_CONFIDENCE", info.use_confidence),
      const_u32("WIDTH", info.width),
      const_u32("HEIGHT", info.height),
      const_int("CHANNELS", info.channels),
      const_u32("PATCH_RADIUS", info.patch_radius),
      const_u32("SEARCH_RADIUS", info.search_radius),
      const_int("SEARCH_SPAN", info.search_radius),
      const_u32("BLOCK_X", info.block_x),
      const_u32("BLOCK_Y", info.block_y),
      const_u32("STEP", info.step),
      const_u32("BLOCKS_X", info.blocks_x),
      const_u32("BLOCKS_Y", info.blocks_y),
      const_bool("USE_REFERENCE", use_reference),
      const_u32("TILE_W", tile.w),
      const_u32("TILE_H", tile.h),
      const_u32("TILE_SIZE", tile.w * tile.h),
      const_u32("THREADS", info.block_x * info.block_y),
  };
  // The body calls helpers such as clamped_line_index and welsch_weight without defining them, so
  // their sources have to be included.
  spec.includes = {kPixelSource, kFrameAccessSource, kDistanceSource, kWeightSource};
  spec.body = fused_pair_window_body();
  return spec;
}

// Takes the record name as an argument so both variants print the same fields in the same order
// under their own names.
std::string fused_pair_window_text(std::string_view record,
                                   const NlmFusedPairAccumulateWindowInfo& info) {
  return FieldText(record)
      .field("n", info.n)
      .flag("use_confidence", info.use_confidence)
      .field("width", info.width)
      .field("height", info.height)
      .field("channels", info.channels)
      .field("patch_radius", info.patch_radius)
      .field("search_radius", info.search_radius)
      .field("block_x", info.block_x)
      .field("block_y", info.block_y)
      .field("step", info.step)
      .field("blocks_x", info.blocks_x)
      .field("blocks_y", info.blocks_y)
      .done();
}

}  // namespace detail

std::string debug_text(const NlmFusedPairAccumulateWindowInfo& info) {
  return detail::fused_pair_window_text("NlmFusedPairAccumulateWindowInfo", info);
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmFusedPairAccumulateWindowInfo& info) {
  return detail::fused_pair_window_spec(info, false);
}

// Builds the description anew on each call and returns its error before anything is queued.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmFusedPairAccumulateWindowInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& accum,
                            const gpu::BufferView& weight_sum, const gpu::BufferView& max_weight,
                            const gpu::BufferView& conf_fwd, const gpu::BufferView& conf_bwd,
                            uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd,
                            float h2_inv_norm, float noise_offset) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  // Same order as spec.buffers without the reference entry.
  const std::array bindings{input, accum, weight_sum, max_weight, conf_fwd, conf_bwd};
  const std::array<gpu::ScalarValue, 5> scalars{frame_t, frame_fwd, frame_bwd, h2_inv_norm,
                                                noise_offset};
  // The grid is derived from the description's own group, so the dispatch agrees with the block
  // size compiled into the body.
  return client.launch(*spec, image_grid(info.width, info.height, spec->group), bindings, scalars);
}

}  // namespace lumivex::core::nlmeans::kernels
