#include "kernels/nlmeans/fused_window_spec.hpp"

#include <algorithm>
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
  if (pair && pair->groups > PairGroups::Edge) {
    return record_fault(name, "groups=" + std::to_string(static_cast<int>(pair->groups)) +
                                  " is none of all (0), inner (1) and edge (2)");
  }
  if (pair && pair->groups != PairGroups::All) {
    const PairGroupGrid g = pair_group_grid(f);
    if (pair->groups == PairGroups::Inner && g.inner() == 0) {
      return record_fault(name, "groups=inner, but no workgroup of a " + std::to_string(f.width) +
                                    "x" + std::to_string(f.height) +
                                    " frame lies wholly inside it");
    }
    if (pair->groups == PairGroups::Edge && (g.edge() == 0 || g.edge() > kMaxGroupsInLine)) {
      return record_fault(name, "groups=edge needs 1 to " + std::to_string(kMaxGroupsInLine) +
                                    " workgroups in a line, got " + std::to_string(g.edge()));
    }
  }
  return {};
}

}  // namespace

PairGroupGrid pair_group_grid(const FusedWindowFields& f) {
  PairGroupGrid g;
  if (f.block_x == 0 || f.block_y == 0) return g;
  g.groups_x = (f.width + f.block_x - 1) / f.block_x;
  g.groups_y = (f.height + f.block_y - 1) / f.block_y;
  // A group at column g reaches from g block_x - reach to
  // (g + 1) block_x + reach - 1: the patch margin and the search span.
  const uint32_t reach = f.patch_radius + f.search_radius;
  const auto inner = [reach](uint32_t size, uint32_t block, uint32_t count, uint32_t& first,
                             uint32_t& past) {
    first = (reach + block - 1) / block;
    past = size >= reach ? std::min((size - reach) / block, count) : 0;
    if (past <= first) first = past = count;  // none: every row (column) is edge
  };
  inner(f.width, f.block_x, g.groups_x, g.x0, g.x1);
  inner(f.height, f.block_y, g.groups_y, g.y0, g.y1);
  if (g.x0 == g.x1 || g.y0 == g.y1) {
    // No inner group: the edge's rows above are the whole grid.
    g.x0 = g.x1 = g.groups_x;
    g.y0 = g.y1 = g.groups_y;
  }
  return g;
}

bool pair_groups_split(const FusedWindowFields& f) {
  const PairGroupGrid g = pair_group_grid(f);
  return g.inner() > 0 && g.edge() > 0 && g.edge() <= kMaxGroupsInLine;
}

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
