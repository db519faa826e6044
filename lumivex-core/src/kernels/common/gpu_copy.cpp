#include "kernels/common/gpu_copy.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::nlmeans::kernels {

namespace {

constexpr std::string_view kName = "gpu_copy";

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
  return GpuCopyInfo{length, element_total_threads(length)};
}

std::string debug_text(const GpuCopyInfo& info) {
  return FieldText("GpuCopyInfo")
      .field("length", info.length)
      .field("total_threads", info.total_threads)
      .done();
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const GpuCopyInfo& info) {
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {kElementGroupSize, 1, 1};
  spec.buffers = {{"src", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"dst", gpu::ElemType::Float, gpu::Access::WriteOnly}};
  spec.scalars = {{"src_offset", gpu::ScalarType::Uint}, {"dst_offset", gpu::ScalarType::Uint}};
  spec.consts = {const_u32("LENGTH", info.length), const_u32("TOTAL_THREADS", info.total_threads)};
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const GpuCopyInfo& info,
                            const gpu::BufferView& src, const gpu::BufferView& dst,
                            uint32_t src_offset, uint32_t dst_offset) {
  auto grid = element_grid(kName, info.length, info.total_threads);
  if (!grid) return std::unexpected(grid.error());
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  const std::array bindings{src, dst};
  const std::array<gpu::ScalarValue, 2> scalars{src_offset, dst_offset};
  return client.launch(*spec, *grid, bindings, scalars);
}

}  // namespace lumivex::core::nlmeans::kernels
