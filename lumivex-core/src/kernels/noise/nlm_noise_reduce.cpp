#include "kernels/noise/nlm_noise_reduce.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels::noise {

namespace {

constexpr std::string_view kName = "nlm_noise_reduce";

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

std::string debug_text(const NlmNoiseReduceInfo& info) {
  return FieldText("NlmNoiseReduceInfo").field("block", info.block).done();
}

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmNoiseReduceInfo& info) {
  if (info.block == 0) return record_fault(kName, "the block must hold at least one thread");
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {info.block, 1, 1};
  spec.buffers = {{"partials", gpu::ElemType::Float, gpu::Access::ReadOnly},
                  {"results", gpu::ElemType::Float, gpu::Access::WriteOnly}};
  spec.scalars = {{"slot", gpu::ScalarType::Uint}, {"num_partials", gpu::ScalarType::Uint}};
  spec.shared = {{"lane_sums", gpu::ElemType::Float, 4 * info.block}};
  spec.consts = {const_u32("BLOCK", info.block)};
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmNoiseReduceInfo& info,
                            const gpu::BufferView& partials, const gpu::BufferView& results,
                            uint32_t slot, uint32_t num_partials) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  const std::array bindings{partials, results};
  const std::array<gpu::ScalarValue, 2> scalars{slot, num_partials};
  return client.launch(*spec, gpu::LaunchGrid{1, 1, 1}, bindings, scalars);
}

}  // namespace lumivex::core::kernels::noise
