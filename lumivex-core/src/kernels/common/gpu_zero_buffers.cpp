#include "kernels/common/gpu_zero_buffers.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels {

namespace {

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

}  // namespace

gpu::GpuResult<GpuZeroBuffersInfo> GpuZeroBuffersInfo::for_frame(CheckedSize pixels,
                                                                 uint32_t lanes) {
  const auto weight_len = record_u32(Kernel::kName, pixels, "the frame's pixels");
  if (!weight_len) return std::unexpected(weight_len.error());
  const auto accum_len =
      record_u32(Kernel::kName, pixels * lanes,
                 std::to_string(*weight_len) + " pixels of " + std::to_string(lanes) + " lanes");
  if (!accum_len) return std::unexpected(accum_len.error());
  return GpuZeroBuffersInfo{.accum_len = *accum_len,
                            .weight_len = *weight_len,
                            .total_threads = element_total_threads(*accum_len)};
}

gpu::GpuResult<gpu::KernelSpec> GpuZeroBuffers::describe(const GpuZeroBuffersInfo& info) {
  if (info.accum_len < info.weight_len) {
    return record_fault(kName,
                        "accum_len=" + std::to_string(info.accum_len) +
                            " is shorter than weight_len=" + std::to_string(info.weight_len));
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {.x = kElementGroupSize, .y = 1, .z = 1};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels
