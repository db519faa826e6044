/*
 * Derives the thread total from the length, and describes an Int zero fill from the kernel's name
 * and element type alone, without reading the record.
 */
#include "kernels/motion/pair_zero.hpp"

#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/zero_fill.hpp"

namespace lumivex::core::kernels::motion {
NlmMcPairZeroInfo NlmMcPairZeroInfo::for_length(uint32_t length) {
  return NlmMcPairZeroInfo{.length = length, .total_threads = element_total_threads(length)};
}

gpu::GpuResult<gpu::KernelSpec> NlmMcPairZero::describe(const NlmMcPairZeroInfo&) {
  return zero_fill_spec(kName, gpu::ElemType::Int);
}

}  // namespace lumivex::core::kernels::motion
