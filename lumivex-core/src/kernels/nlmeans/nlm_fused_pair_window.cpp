/*
 * Sizes, describes and lays out the launches of the pair window. The record is split into the
 * fields shared with the single window and those only the pair has, and the common builder
 * receives both halves. The grid depends on which workgroups the record selects, and a selection
 * with nothing to launch is an error rather than an empty grid.
 */
#include "kernels/nlmeans/nlm_fused_pair_window.hpp"

#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

uint64_t shared_bytes(const NlmFusedPairAccumulateWindowInfo& info) {
  return fused_window_shared_bytes(detail::fields_of(info), true);
}

namespace detail {

FusedWindowFields fields_of(const NlmFusedPairAccumulateWindowInfo& i) {
  return window_fields_of(i);
}

FusedPairFields pair_fields_of(const NlmFusedPairAccumulateWindowInfo& i) {
  return {.groups = i.groups,
          .use_confidence = i.use_confidence,
          .step = i.step,
          .blocks_x = i.blocks_x,
          .blocks_y = i.blocks_y,
          .inner_x = i.inner_x,
          .inner_y = i.inner_y};
}

}  // namespace detail

gpu::GpuResult<gpu::LaunchGrid> NlmFusedPairAccumulateWindow::grid(
    const NlmFusedPairAccumulateWindowInfo& info) {
  const PairGroupGrid g = pair_group_grid(detail::fields_of(info));
  switch (info.groups) {
    case PairGroups::Inner:
      if (g.inner() == 0) break;
      return gpu::LaunchGrid{.x = g.x1 - g.x0, .y = g.y1 - g.y0, .z = 1};
    case PairGroups::Edge:
      // The limit is tested before the cast below narrows the count to 32 bits.
      if (g.edge() == 0 || g.edge() > kMaxGroupsInLine) break;
      return gpu::LaunchGrid{.x = static_cast<uint32_t>(g.edge()), .y = 1, .z = 1};
    case PairGroups::All:
      return image_grid(info.width, info.height, {.x = info.block_x, .y = info.block_y, .z = 1});
  }
  // Reached when a case breaks out: no inner groups, no edge groups, or too many edge groups for
  // one line.
  return record_fault(name(info), "no workgroups of this kind to launch");
}

gpu::GpuResult<gpu::KernelSpec> NlmFusedPairAccumulateWindow::describe(
    const NlmFusedPairAccumulateWindowInfo& info, FusedForm form) {
  // Name and guide flag both derive from use_reference, so they cannot disagree.
  return fused_window_spec(name(info), detail::fields_of(info), detail::pair_fields_of(info),
                           info.use_reference, form);
}

}  // namespace lumivex::core::kernels::nlmeans
