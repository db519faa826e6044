#include "kernels/common/gpu_copy.hpp"

#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels {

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

// The record's table (kernels/common/record_table.hpp).
constexpr auto kRecord = [](auto& t, const GpuCopyInfo& info) {
  using A = GpuCopyArgs;
  t.record("GpuCopyInfo");
  t.field("length", info.length, as_uint("LENGTH"));
  t.field("total_threads", info.total_threads, as_uint("TOTAL_THREADS"));
  t.buffer("src", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::src,
           "float [>= src_offset + length]: the source, a flat float array", Extent{info.length});
  t.buffer("dst", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dst,
           "float [>= dst_offset + length]: the destination, the same view or another",
           Extent{info.length});
  t.scalar("src_offset", &A::src_offset, "first source element");
  t.scalar("dst_offset", &A::dst_offset, "first destination element");
};

}  // namespace

GpuCopyInfo GpuCopyInfo::for_length(uint32_t length) {
  return GpuCopyInfo{.length = length, .total_threads = element_total_threads(length)};
}

RecordTable<GpuCopyArgs> record_table(const GpuCopyInfo& info) {
  return collect<GpuCopyArgs>(kRecord, info);
}

std::string debug_text(const GpuCopyInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const GpuCopyInfo& info) {
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {kElementGroupSize, 1, 1};
  write_spec(kRecord, info, spec);
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const GpuCopyInfo& info,
                            const GpuCopyArgs& args) {
  auto grid = element_grid(kName, info.length, info.total_threads);
  if (!grid) return std::unexpected(grid.error());
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_record(client, *spec, *grid, kRecord, info, args);
}

Binder<GpuCopyArgs> bind(const GpuCopyInfo& info, const GpuCopyArgs& args) {
  return kernels::bind(kRecord, info, args);
}

}  // namespace lumivex::core::kernels
