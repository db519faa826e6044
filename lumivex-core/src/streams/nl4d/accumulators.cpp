/*
 * Picks the number format of the accumulators from a worst-case count of additions per pixel.
 * vector_reach bounds how far motion vectors can point, slot_additions turns that into a count,
 * and accumulator_layout compares the count with what 32-bit sums hold. Nothing here reads frame
 * data, so equal arguments give equal layouts.
 */
#include "streams/nl4d/accumulators.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kernels/collab/fused/collab_fused.hpp"

namespace lumivex::core::streams::nl4d {

namespace collab = kernels::collab;

std::vector<uint32_t> vector_reach(const model::Nl4dParams& params) {
  const uint32_t r = params.temporal_radius;
  const settings::MotionSearch& search = params.services.motion_compensation.mvtools;
  // Zero levels count as one, which leaves the coarse term at 0.
  const uint64_t levels = std::max<uint32_t>(search.pyramid_levels, 1);
  // The coarse search on the top level, scaled to full resolution, then the
  // full-resolution search about it.
  const uint64_t coarse = levels > 1 ? uint64_t{search.search_radius} << (levels - 1) : 0;
  // With radius 4 on 3 levels, coarse is 4 << 2 = 16 and direct is 20.
  const uint64_t direct = coarse + search.search_radius;
  // The services estimate from every position of the window: 2r frames.
  const bool chains = search.estimation.chains(2 * r);
  const uint64_t refine = chains ? search.estimation.chain_refine_radius() : 0;
  // A temporal radius of 0 gives an empty vector, and the loop does not run.
  std::vector<uint32_t> reach(2 * size_t{r});
  for (uint32_t d = 1; d <= 2 * r; ++d) {
    // Chained steps add up their errors of reach: with direct 20 and refine 2, d = 3 gives 3 * 20
    // + 2 = 62. The cap of 2^30 keeps the narrowing to uint32_t lossless.
    const uint64_t v = chains ? d * direct + refine : direct;
    reach[d - 1] = static_cast<uint32_t>(std::min<uint64_t>(v, uint64_t{1} << 30));
  }
  return reach;
}

uint64_t slot_additions(const model::Nl4dParams& params, uint32_t width, uint32_t height) {
  const std::vector<uint32_t> reach = vector_reach(params);
  const uint32_t members = 8 / collab::fused::grid_frames_for(params.temporal_radius);
  return collab::accum_slot_additions(width, height, params.spatial_radius, params.refine, reach,
                                      members);
}

Result<collab::AccumLayout> accumulator_layout(const model::Nl4dParams& params, uint32_t width,
                                               uint32_t height, const kernels::KernelForms& forms,
                                               bool int64_atomics) {
  const uint64_t additions = slot_additions(params, width, height);
  const float scale = collab::accum_scale(params.spatial_radius, params.temporal_radius);
  // The range test comes first, so the forms' preference counts only when 32-bit sums suffice.
  if (collab::accum_fits_32_bits(additions, scale)) {
    return forms.packed_accumulators ? collab::AccumLayout::Packed : collab::AccumLayout::Pair;
  }
  if (int64_atomics) return collab::AccumLayout::Wide;
  return std::unexpected(Error(fmt::format(
      "NL4D with temporal_radius={} and spatial_radius={} on {}x{} frames can add up to {} "
      "contributions into one pixel, more than 32-bit sums hold, and this device cannot add "
      "64-bit sums; use a lower temporal_radius or spatial_radius, or a faster preset",
      params.temporal_radius, params.spatial_radius, width, height, additions)));
}

}  // namespace lumivex::core::streams::nl4d
