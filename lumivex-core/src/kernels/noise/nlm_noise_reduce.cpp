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

constexpr auto kRecord = [](auto& t, const NlmNoiseReduceInfo& info) {
  using A = NlmNoiseReduceArgs;
  t.record("NlmNoiseReduceInfo");
  t.field("block", info.block, as_uint("BLOCK"));
  t.buffer("partials", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::partials,
           "float [>= 4 x num_partials]: the slot's block records", Extent{4});
  t.buffer("results", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::results,
           "float [>= 4 x (slot + 1)]: 4 floats per ring slot; only results[4 slot .. 4 slot + 3] "
           "change",
           Extent{4});
  t.scalar("slot", &A::slot, "entry of results written");
  t.scalar("num_partials", &A::num_partials, "block records to add");
};

}  // namespace

RecordTable<NlmNoiseReduceArgs> record_table(const NlmNoiseReduceInfo& info) {
  return collect<NlmNoiseReduceArgs>(kRecord, info);
}

std::string debug_text(const NlmNoiseReduceInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmNoiseReduceInfo& info) {
  if (info.block == 0) return record_fault(kName, "the block must hold at least one thread");
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {info.block, 1, 1};
  write_spec(kRecord, info, spec);
  spec.shared = {{"lane_sums", gpu::ElemType::Float, 4 * info.block}};
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmNoiseReduceInfo& info,
                            const NlmNoiseReduceArgs& args) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_record(client, *spec, gpu::LaunchGrid{1, 1, 1}, kRecord, info, args);
}

}  // namespace lumivex::core::kernels::noise
