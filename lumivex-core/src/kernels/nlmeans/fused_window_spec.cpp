#include "kernels/nlmeans/fused_window_spec.hpp"

#include <string>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"
#include "kernels/nlmeans/fused_window_lanes_source.hpp"
#include "kernels/nlmeans/pair_count_source.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

gpu::GpuResult<void> check_fields(std::string_view name, const FusedWindowFields& f,
                                  const std::optional<FusedPairFields>& pair, FusedForm form) {
  if (auto ok = check_frame(name, f.n, f.channels, f.width, f.height); !ok) return ok;
  if (f.patch_radius > kFusedMaxPatchRadius) {
    return record_fault(name, "patch_radius=" + std::to_string(f.patch_radius) +
                                  " exceeds the supported maximum of 8");
  }
  // The unrolled form writes its offset visits out up to this radius.
  if (f.search_radius > kFusedMaxSearchRadius) {
    return record_fault(name, "search_radius=" + std::to_string(f.search_radius) +
                                  " exceeds the supported maximum of 8");
  }
  if (auto ok = check_block(name, f.block_x, f.block_y); !ok) return ok;
  // The lanes shape's columns go to aligned groups of eight lanes.
  if (form.device == DeviceForm::FewerReads && f.block_x % 8 != 0) {
    return record_fault(name, "block_x=" + std::to_string(f.block_x) +
                                  " must be a multiple of 8 for the fewer-reads form");
  }
  // The block index divides by step and subtracts one from the counts.
  if (pair && pair->use_confidence &&
      (pair->step == 0 || pair->blocks_x == 0 || pair->blocks_y == 0)) {
    return record_fault(
        name, "use_confidence needs step, blocks_x and blocks_y of at least 1, got " +
                  std::to_string(pair->step) + ", " + std::to_string(pair->blocks_x) + ", " +
                  std::to_string(pair->blocks_y));
  }
  // The inner blocks index the field: none past its last.
  if (pair && pair->use_confidence &&
      (pair->inner_x == 0 || pair->inner_x > pair->blocks_x || pair->inner_y == 0 ||
       pair->inner_y > pair->blocks_y)) {
    return record_fault(name,
                        "use_confidence needs inner_x in 1 to blocks_x and inner_y in 1 "
                        "to blocks_y, got " +
                            std::to_string(pair->inner_x) + " and " +
                            std::to_string(pair->inner_y));
  }
  return {};
}

}  // namespace

uint64_t fused_window_shared_bytes(const FusedWindowFields& f, bool pair) {
  const FusedTile tile = fused_tile(f.block_x, f.block_y, f.patch_radius);
  return uint64_t{2} * tile.w * f.block_y * 4 * (pair ? 2 : 1);
}

gpu::GpuResult<gpu::KernelSpec> fused_window_spec(std::string_view name, const FusedWindowFields& f,
                                                  const std::optional<FusedPairFields>& pair,
                                                  bool use_reference, FusedForm form) {
  if (auto ok = check_fields(name, f, pair, form); !ok) return std::unexpected(ok.error());
  gpu::KernelSpec spec;
  spec.name = std::string(name) + "_n_" + std::to_string(f.n);
  spec.includes = {kPixelSource, kFrameAccessSource, kDistanceSource, kWeightSource};
  if (pair) spec.includes.push_back(kPairCountSource);
  if (form.device == DeviceForm::FewerReads) {
    // Each invocation a column of the block, in registers: no shared memory.
    spec.group = {.x = f.block_x, .y = 1, .z = 1};
    spec.uses_subgroups = true;
    spec.includes.push_back(kPixelShuffleSource);
    spec.body = fused_window_lanes_body(form.window);
  } else {
    const FusedTile tile = fused_tile(f.block_x, f.block_y, f.patch_radius);
    // One column tile holds the column sums of one offset; two halves let the
    // next offset's sums be written while this one's are read.
    const uint32_t col_size = tile.w * f.block_y;
    spec.group = {.x = f.block_x, .y = f.block_y, .z = 1};
    spec.shared = {{.name = "col_fwd_tile", .elem = gpu::ElemType::Float, .count = 2 * col_size}};
    if (pair) spec.shared.push_back({"col_bwd_tile", gpu::ElemType::Float, 2 * col_size});
    spec.body = fused_window_body(form.window);
  }
  // Both forms must add in one order with no contraction.
  spec.exact = true;
  return spec;
}

}  // namespace lumivex::core::kernels::nlmeans
