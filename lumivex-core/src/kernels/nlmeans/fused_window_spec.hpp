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

#include "kernels/nlmeans/fused_window_source.hpp"
#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::core::nlmeans::kernels {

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

// The description of the kernel `name` (its short name; "_n_" and n follow):
// the single window without `pair`, the pair window with it; with
// use_reference the distances are measured on a `reference` ring bound
// second. A fault names the kernel and the field when the frame, the radii
// (at most 8 each, the limits the body is written for), the block or the
// confidence grid does not fit.
gpu::GpuResult<gpu::KernelSpec> fused_window_spec(std::string_view name, const FusedWindowFields& f,
                                                  const std::optional<FusedPairFields>& pair,
                                                  bool use_reference, WindowForm form);

}  // namespace lumivex::core::nlmeans::kernels
