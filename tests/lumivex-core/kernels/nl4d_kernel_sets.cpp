/*
 * Builds the lists of kernel specs for two fixed stream configurations, each with branching and
 * with counted searches. Every pass of the inner loop derives geometry, motion context and
 * parameters from one case, hands them to kernel_set and stores what kernels_in_use makes of the
 * result. A failure is stored in its entry instead of ending the loop, so callers get four entries
 * and must check specs before using it.
 */
#include "lumivex-core/kernels/nl4d_kernel_sets.hpp"

#include "streams/nl4d/records.hpp"

namespace lumivex::test::kernels {

std::vector<Nl4dKernelSet> nl4d_kernel_sets() {
  using core::settings::StreamKind;
  struct Case {
    const char* label;
    uint32_t width, height;
    StreamKind kind;
    uint32_t radius, spatial_radius, refine;
    bool pooled;
    // As a CUDA stream lays its sums out: packed, wide where they can pass
    // 32 bits (streams/nl4d/accumulators.hpp).
    core::kernels::collab::AccumLayout layout;
  };
  const Case cases[] = {
      {.label = "base preset, luma 640x360",
       .width = 640,
       .height = 360,
       .kind = StreamKind::Luma,
       .radius = 2,
       .spatial_radius = 9,
       .refine = 2,
       .pooled = true,
       .layout = core::kernels::collab::AccumLayout::Packed},
      {.label = "largest radii, fused 1920x1080",
       .width = 1920,
       .height = 1080,
       .kind = StreamKind::Fused,
       .radius = 8,
       .spatial_radius = 16,
       .refine = 4,
       .pooled = false,
       .layout = core::kernels::collab::AccumLayout::Wide},
  };
  std::vector<Nl4dKernelSet> out;
  for (const Case& c : cases) {
    // Both variants of a case sit side by side under the same label, branching first, so counted
    // is what tells them apart.
    for (bool counted : {false, true}) {
      const auto g =
          core::streams::nl4d::Nl4dGeometry::make(c.width, c.height, c.kind, c.radius, c.layout);
      const auto motion = core::analysis::motion::MotionCtx::for_search(
          {.blksize = 16,
           .overlap = 8,
           .search_radius = 4,
           .pyramid_levels = 2,
           .estimation = core::settings::MotionEstimation::automatic()},
          c.width, c.height, 256);
      // What the kernel set reads of the parameters; nothing else is read.
      core::model::Nl4dParams params{};
      // The same radius also went into the geometry above; keep both taken from c.radius so that
      // they describe one stream.
      params.temporal_radius = c.radius;
      params.spatial_radius = c.spatial_radius;
      params.refine = c.refine;
      params.pooled = c.pooled;
      // The settings hold pointers to this iteration's locals, so the specs are built below while
      // g, params and motion are still alive. Between the two variants only warp_uniform differs.
      const auto set =
          core::streams::nl4d::kernel_set({.geometry = &g,
                                           .params = &params,
                                           .motion = &motion,
                                           .warp_uniform = counted,
                                           .form = core::kernels::DeviceForm::Direct,
                                           .motion_form = core::kernels::DeviceForm::Direct},
                                          true, std::nullopt);
      out.push_back({.label = c.label,
                     .counted = counted,
                     .specs = set ? core::streams::nl4d::kernels_in_use(*set)
                                  : std::unexpected(set.error())});
    }
  }
  return out;
}

}  // namespace lumivex::test::kernels
