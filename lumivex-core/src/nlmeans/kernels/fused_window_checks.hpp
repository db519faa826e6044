// What the two fused window kernels (single and pair) share on the host: the
// block widened by the patch margin, whose centre pixels and per-offset
// distances a workgroup keeps in shared memory, and the record checks both
// make in the same words.
//
// Owns: FusedTile, fused_tile and check_fused_window. Depends on: the GPU
// runtime's value types, launch_shape.hpp, record_checks.hpp and the radius
// limits of nlm_fused_single_window.hpp and fused_single_window_source.hpp;
// on no kernel body. Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nlmeans/kernels/fused_single_window_source.hpp"
#include "nlmeans/kernels/launch_shape.hpp"
#include "nlmeans/kernels/nlm_fused_single_window.hpp"
#include "nlmeans/kernels/record_checks.hpp"

namespace lumivex::core::nlmeans::kernels {

// The block widened by the patch margin on every side.
struct FusedTile {
  uint32_t w, h;
};

inline FusedTile fused_tile(uint32_t block_x, uint32_t block_y, uint32_t patch_radius) {
  return {block_x + 2 * patch_radius, block_y + 2 * patch_radius};
}

// The frame, the radii within the limits the bodies are written for, and a
// block of at least one thread. `Info` is either fused window record (plain
// or pair), whose fields carry the same names.
template <class Info>
gpu::GpuResult<void> check_fused_window(std::string_view name, const Info& info) {
  if (auto ok = check_frame(name, info.n, info.channels, info.width, info.height); !ok) return ok;
  if (info.patch_radius > kFusedMaxPatchRadius) {
    return record_fault(name, "patch_radius=" + std::to_string(info.patch_radius) +
                                  " exceeds the supported maximum of 8");
  }
  // The body's offset visits are written out up to this radius.
  if (info.search_radius > kFusedMaxSearchRadius) {
    return record_fault(name, "search_radius=" + std::to_string(info.search_radius) +
                                  " exceeds the supported maximum of 8");
  }
  return check_block(name, info.block_x, info.block_y);
}

}  // namespace lumivex::core::nlmeans::kernels
