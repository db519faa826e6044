#include "kernels/common/gpu_copy.hpp"

#include <string_view>

namespace lumivex::core::kernels {

namespace {

// One invocation copies elements i, i + TOTAL_THREADS, ... below LENGTH, i
// being its absolute index along x; dst[dst_offset + i] = src[src_offset + i].
// No shared memory. Before it runs: both ranges lie inside their views.
constexpr std::string_view kBody = R"(
void kernel_main() {
  for (uint i = gl_GlobalInvocationID.x; i < LENGTH; i += TOTAL_THREADS) {
    dst[dst_offset + i] = src[src_offset + i];
  }
}
)";

}  // namespace

GpuCopyInfo GpuCopyInfo::for_length(uint32_t length) {
  return GpuCopyInfo{.length = length, .total_threads = element_total_threads(length)};
}

gpu::GpuResult<gpu::KernelSpec> GpuCopy::describe(const GpuCopyInfo&) {
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {.x = kElementGroupSize, .y = 1, .z = 1};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels
