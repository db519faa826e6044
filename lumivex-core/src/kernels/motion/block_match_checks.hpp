// What the two block-matching kernels share in their descriptions: the record
// checks on the plane, block and search, the common start of the description
// in either form (workgroup, shared arrays, includes) and the launch grid.
//
// Owns: check_block_match, block_match_spec and the limits they apply.
// Depends on: the GPU runtime's kernel descriptions and launch_shape.hpp's
// record_fault. Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kernels/common/device_form.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {

// The largest block side and search radius the motion settings allow; the
// shared arrays are sized from the record within these.
inline constexpr uint32_t kMaxMatchBlksize = 32;
inline constexpr uint32_t kMaxMatchRadius = 8;
// The widest tile of candidates one invocation of the fewer-reads form sums:
// a search no wider is summed and scanned in one invocation's registers.
inline constexpr uint32_t kMaxFewerReadsTileSide = 9;

// A fault naming the kernel for an empty plane, a block side outside
// 1..=32, a step of 0 or a radius above 8.
gpu::GpuResult<void> check_block_match(std::string_view kernel, uint32_t width, uint32_t height,
                                       uint32_t blksize, uint32_t step, uint32_t search_radius);

// The description's start: name, workgroup, shared arrays and the
// block-matching includes. Direct: an 8 x 8 group, the shared `tile`
// (blksize^2 floats) and `sads` ((2R + 1)^2 floats). Fewer reads: a
// group of 8 blocks by the tiles of at most 9 x 9 candidates that cover a
// block's search (one up to radius 4, four up to radius 8), `sads` for 8
// blocks, the compile-time values CANDIDATE_TILES, TILE_SIDE and TILES_X and
// the computation made exact. The
// caller adds buffers, scalars, compile-time values (BLKSIZE and
// SEARCH_RADIUS among them) and the body.
// The planes the fewer-reads form reads as texels: `centre` and
// `neighbour` (none in the direct form).
std::span<const std::string_view> block_match_texel_reads(DeviceForm form);

gpu::KernelSpec block_match_spec(std::string name, uint32_t blksize, uint32_t search_radius,
                                 DeviceForm form);

// Blocks side by side in one workgroup of the form: 1 or 8.
uint32_t blocks_per_group(DeviceForm form);

// The launch grid for a grid of blocks_x x blocks_y blocks.
gpu::LaunchGrid block_match_grid(DeviceForm form, uint32_t blocks_x, uint32_t blocks_y);

}  // namespace lumivex::core::kernels::motion
