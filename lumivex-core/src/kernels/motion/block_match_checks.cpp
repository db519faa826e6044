/*
 * Validates a block-matching record, then builds the part of its description that depends on the
 * device form, and the launch grid to go with it. block_match_spec sizes its arrays from blksize
 * and search_radius without testing them, so check_block_match must have passed first. Workgroup
 * and grid both take their block count from blocks_per_group; if the two disagreed, a launch would
 * skip or repeat block columns.
 */
#include "kernels/motion/block_match_checks.hpp"

#include <array>
#include <utility>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/motion_source.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels::motion {

gpu::GpuResult<void> check_block_match(std::string_view kernel, uint32_t width, uint32_t height,
                                       uint32_t blksize, uint32_t step, uint32_t search_radius) {
  if (width == 0 || height == 0) {
    return record_fault(kernel, "the plane needs at least one pixel");
  }
  if (blksize == 0 || blksize > kMaxMatchBlksize) {
    return record_fault(kernel, "blksize=" + std::to_string(blksize) +
                                    " must be in 1..=" + std::to_string(kMaxMatchBlksize));
  }
  if (step == 0) return record_fault(kernel, "the block step must be 1 or more");
  if (search_radius > kMaxMatchRadius) {
    return record_fault(kernel, "search_radius=" + std::to_string(search_radius) + " exceeds " +
                                    std::to_string(kMaxMatchRadius));
  }
  return {};
}

gpu::KernelSpec block_match_spec(std::string name, uint32_t blksize, uint32_t search_radius,
                                 DeviceForm form) {
  // Counts the zero offset as well as R on either side: radius 8 gives 17, so 17 x 17 = 289
  // candidates.
  const uint32_t side = 2 * search_radius + 1;
  gpu::KernelSpec spec;
  spec.name = std::move(name);
  if (form == DeviceForm::Direct) {
    spec.group = {.x = 8, .y = 8, .z = 1};
    spec.shared = {{.name = "tile", .elem = gpu::ElemType::Float, .count = blksize * blksize},
                   {.name = "sads", .elem = gpu::ElemType::Float, .count = side * side}};
    spec.includes = {kClampI32Source, kBlockMatchSource, kBlockMatchDirectSource};
    return spec;
  }
  const uint32_t blocks = blocks_per_group(form);
  // Tiles of at most 9 x 9 candidates: an invocation's unrolled sums grow
  // with the tile's area times the block's width.
  const uint32_t tiles_x = ceil_div(side, kMaxFewerReadsTileSide);
  // Rounded up so that the tiles cover the whole search: radius 5 has side 11, which takes 2 tiles
  // of 6 along each axis, 12 places for 11 candidates.
  const uint32_t tile_side = ceil_div(side, tiles_x);
  spec.group = {.x = blocks, .y = tiles_x * tiles_x, .z = 1};
  // Each block of the group has room for its own side * side sums; at radius 8 that is 8 * 289 =
  // 2312 floats.
  spec.shared = {{.name = "sads", .elem = gpu::ElemType::Float, .count = blocks * side * side}};
  spec.includes = {kClampI32Source, kBlockMatchSource, kBlockMatchTilesSource};
  // One tile of candidates is scanned where it is summed, in registers.
  spec.consts = {const_int("CANDIDATE_TILES", 1), const_u32("MC_GROUP_BLOCKS", blocks),
                 const_u32("TILE_SIDE", tile_side), const_u32("TILES_X", tiles_x),
                 const_int("ONE_TILE", tiles_x == 1 ? 1 : 0)};
  // Exact, so that no compiler reorders the sums of one form and not the
  // other's.
  spec.exact = true;
  return spec;
}

std::span<const std::string_view> block_match_texel_reads(DeviceForm form) {
  // Static because the returned span only points at the array, which must outlive the call.
  static constexpr std::array<std::string_view, 2> kPlanes = {"centre", "neighbour"};
  if (form == DeviceForm::Direct) return {};
  return kPlanes;
}

uint32_t blocks_per_group(DeviceForm form) { return form == DeviceForm::Direct ? 1 : 8; }

gpu::LaunchGrid block_match_grid(DeviceForm form, uint32_t blocks_x, uint32_t blocks_y) {
  const uint32_t per_group = blocks_per_group(form);
  // Rounds up so that a partly filled group still runs: 17 columns at 8 per group launch 3 groups,
  // the last with one real block.
  return gpu::LaunchGrid{.x = ceil_div(blocks_x, per_group), .y = blocks_y, .z = 1};
}

}  // namespace lumivex::core::kernels::motion
