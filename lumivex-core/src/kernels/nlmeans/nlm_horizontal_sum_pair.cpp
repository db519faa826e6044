/*
 * Describes the two-plane row sum as the family's common description plus one shared tile for each
 * direction.
 */
#include "kernels/nlmeans/nlm_horizontal_sum_pair.hpp"

#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"

namespace lumivex::core::kernels::nlmeans {

gpu::GpuResult<gpu::KernelSpec> NlmHorizontalSumPair::describe(
    const NlmHorizontalSumPairInfo& info) {
  auto spec = detail::horizontal_sum_family_spec(kName, info.width, info.height, info.block_x,
                                                 info.block_y);
  if (!spec) return spec;
  const uint32_t tile_len =
      detail::horizontal_tile_len(info.block_x, info.block_y, info.patch_radius);
  // The family's body fills and reads both tiles by these names with one index, so their lengths
  // are equal: a 32 x 8 block with P = 3 gives (32 + 6) x 8 = 304 floats each.
  spec->shared = {{.name = "tile_fwd", .elem = gpu::ElemType::Float, .count = tile_len},
                  {.name = "tile_bwd", .elem = gpu::ElemType::Float, .count = tile_len}};
  return spec;
}

}  // namespace lumivex::core::kernels::nlmeans
