#include "kernels/noise/nlm_noise_reduce.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::noise {

namespace {

// Thread t adds the records t, t + BLOCK, ... below num_partials, lane by
// lane from 0.0, and stores its four sums at lane_sums[4t + k]. After the
// barrier thread 0 adds each lane over the threads in increasing order from
// 0.0 and writes results[4 slot + k]. Before it runs: one workgroup of
// (BLOCK, 1, 1) threads, and the records of the slot are complete.
constexpr std::string_view kBody = R"(
float lane_total(uint k) {
  PRECISE float acc = 0.0f;
  for (uint j = 0u; j < BLOCK; ++j) {
    acc = acc + lane_sums[4u * j + k];
  }
  return acc;
}

void kernel_main() {
  uint t = gl_LocalInvocationID.x;
  PRECISE float s0 = 0.0f;
  PRECISE float s1 = 0.0f;
  PRECISE float s2 = 0.0f;
  PRECISE float s3 = 0.0f;
  for (uint i = t; i < num_partials; i += BLOCK) {
    s0 = s0 + partials[4u * i];
    s1 = s1 + partials[4u * i + 1u];
    s2 = s2 + partials[4u * i + 2u];
    s3 = s3 + partials[4u * i + 3u];
  }
  lane_sums[4u * t] = s0;
  lane_sums[4u * t + 1u] = s1;
  lane_sums[4u * t + 2u] = s2;
  lane_sums[4u * t + 3u] = s3;
  barrier();
  if (t == 0u) {
    results[4u * slot] = lane_total(0u);
    results[4u * slot + 1u] = lane_total(1u);
    results[4u * slot + 2u] = lane_total(2u);
    results[4u * slot + 3u] = lane_total(3u);
  }
}
)";

}  // namespace

gpu::GpuResult<gpu::KernelSpec> NlmNoiseReduce::describe(const NlmNoiseReduceInfo& info) {
  if (info.block == 0) return record_fault(kName, "the block must hold at least one thread");
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {.x = info.block, .y = 1, .z = 1};
  spec.shared = {{.name = "lane_sums", .elem = gpu::ElemType::Float, .count = 4 * info.block}};
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

}  // namespace lumivex::core::kernels::noise
