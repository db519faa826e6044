#include "kernels/common/gpu_zero_buffers.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels {

namespace {

constexpr std::string_view kName = "gpu_zero_buffers";

// One invocation starts at its absolute index i along x and steps by
// TOTAL_THREADS: first it clears accum, weight_sum and max_weight at i while
// i < WEIGHT_LEN, then, from where it stopped, accum alone while
// i < ACCUM_LEN. Every element below its length is written once, by the
// thread whose index is the element's index mod TOTAL_THREADS. No shared
// memory. Before it runs: ACCUM_LEN >= WEIGHT_LEN and the views are that long.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  for (; i < WEIGHT_LEN; i += TOTAL_THREADS) {
    accum[i] = 0.0f;
    weight_sum[i] = 0.0f;
    max_weight[i] = 0.0f;
  }
  for (; i < ACCUM_LEN; i += TOTAL_THREADS) {
    accum[i] = 0.0f;
  }
}
)";

constexpr auto kRecord = [](auto& t, const GpuZeroBuffersInfo& info) {
  using A = GpuZeroBuffersArgs;
  t.record("GpuZeroBuffersInfo");
  t.field("accum_len", info.accum_len, as_uint("ACCUM_LEN"));
  t.field("weight_len", info.weight_len, as_uint("WEIGHT_LEN"));
  t.field("total_threads", info.total_threads, as_uint("TOTAL_THREADS"));
  t.buffer("accum", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::accum,
           "float [>= accum_len]: the accumulator of N-lane vectors, as floats",
           Extent{info.accum_len});
  t.buffer("weight_sum", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::weight_sum,
           "float [>= weight_len]: one float per pixel", Extent{info.weight_len});
  t.buffer("max_weight", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::max_weight,
           "float [>= weight_len]: one float per pixel", Extent{info.weight_len});
};

}  // namespace

gpu::GpuResult<GpuZeroBuffersInfo> GpuZeroBuffersInfo::for_frame(CheckedSize pixels,
                                                                 uint32_t lanes) {
  const auto weight_len = record_u32(kName, pixels, "the frame's pixels");
  if (!weight_len) return std::unexpected(weight_len.error());
  const auto accum_len =
      record_u32(kName, pixels * lanes,
                 std::to_string(*weight_len) + " pixels of " + std::to_string(lanes) + " lanes");
  if (!accum_len) return std::unexpected(accum_len.error());
  return GpuZeroBuffersInfo{.accum_len = *accum_len,
                            .weight_len = *weight_len,
                            .total_threads = element_total_threads(*accum_len)};
}

RecordTable<GpuZeroBuffersArgs> record_table(const GpuZeroBuffersInfo& info) {
  return collect<GpuZeroBuffersArgs>(kRecord, info);
}

std::string debug_text(const GpuZeroBuffersInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const GpuZeroBuffersInfo& info) {
  if (info.accum_len < info.weight_len) {
    return record_fault(kName,
                        "accum_len=" + std::to_string(info.accum_len) +
                            " is shorter than weight_len=" + std::to_string(info.weight_len));
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {kElementGroupSize, 1, 1};
  write_spec(kRecord, info, spec);
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const GpuZeroBuffersInfo& info,
                            const GpuZeroBuffersArgs& args) {
  auto grid = element_grid(kName, info.accum_len, info.total_threads);
  if (!grid) return std::unexpected(grid.error());
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_record(client, *spec, *grid, kRecord, info, args);
}

}  // namespace lumivex::core::kernels
