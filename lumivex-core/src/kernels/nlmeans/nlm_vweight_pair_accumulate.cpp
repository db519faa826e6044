/*
 * Checks an info record and, only if it passes, builds the kernel's description through the shared
 * vertical family with its pair flag set; the first failed check is returned as the error before
 * any spec exists.
 */
#include "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp"

#include <string>
#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_checks.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"
#include "kernels/nlmeans/pair_count_source.hpp"

namespace lumivex::core::kernels::nlmeans {

gpu::GpuResult<gpu::KernelSpec> NlmVweightPairAccumulate::describe(
    const NlmVweightPairAccumulateInfo& info) {
  if (auto ok = check_size(kName, info.n, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_block(kName, info.block_x, info.block_y); !ok) {
    return std::unexpected(ok.error());
  }
  // Without use_confidence the grid fields are not looked at, so zeros in them pass.
  if (info.use_confidence && (info.step == 0 || info.blocks_x == 0 || info.blocks_y == 0)) {
    return record_fault(kName, "a confidence grid needs a step and at least one block per axis");
  }
  // Both bounds are inclusive: with blocks_x 5, inner_x may be 1 to 5, while 0 and 6 are refused.
  if (info.use_confidence && (info.inner_x == 0 || info.inner_x > info.blocks_x ||
                              info.inner_y == 0 || info.inner_y > info.blocks_y)) {
    return record_fault(kName,
                        "a confidence grid needs 1 to blocks_x inner columns and 1 to "
                        "blocks_y inner rows");
  }
  // The body is the vertical family's, built with PAIR (nlm_vertical_weight.cpp).
  gpu::KernelSpec spec =
      detail::vertical_family_spec(std::string(kName) + "_n_" + std::to_string(info.n),
                                   info.patch_radius, info.block_x, info.block_y, true);
  // Assigned, not appended: these five sources replace whatever list the family's spec carried.
  spec.includes = {kPixelSource, kFrameAccessSource, kWeightSource, kAccumulatePairSource,
                   kPairCountSource};
  return spec;
}

}  // namespace lumivex::core::kernels::nlmeans
