/*
 * Passes the pair record's name, lane count and sizes to the family's shared builder; PAIR itself
 * is set by the table.
 */
#include "kernels/nlmeans/nlm_distance_pair.hpp"

#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::nlmeans {

gpu::GpuResult<gpu::KernelSpec> NlmDistancePair::describe(const NlmDistancePairInfo& info) {
  return detail::distance_family_spec(name(info), info.n, info.width, info.height, info.channels);
}

}  // namespace lumivex::core::kernels::nlmeans
