#include "kernels/nlmeans/nlm_distance_pair.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/prepared_launch.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

constexpr std::string_view kName = "nlm_distance_pair";
constexpr std::string_view kRefName = "nlm_distance_pair_ref";

constexpr auto kRecord = [](auto& t, const NlmDistancePairInfo& info) {
  using A = NlmDistancePairArgs;
  t.record(info.use_reference ? "NlmDistancePairRefInfo" : "NlmDistancePairInfo");
  detail::distance_family_fields<A>(t, info.n, info.width, info.height, info.channels,
                                    info.use_reference, true);
  t.buffer("dist_fwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dist_fwd,
           "float [height x width]: distances to the forward partners p + q",
           plane_extent(info.width, info.height));
  t.buffer("dist_bwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dist_bwd,
           "float [height x width]: distances to the backward partners p - q",
           plane_extent(info.width, info.height));
  t.scalar("frame_t", &A::frame_t, "ring slot of the pixels p");
  t.scalar("frame_fwd", &A::frame_fwd, "ring slot of the forward partners");
  t.scalar("frame_bwd", &A::frame_bwd, "ring slot of the backward partners");
  t.scalar("q_x", &A::q_x, "the offset q, x");
  t.scalar("q_y", &A::q_y, "the offset q, y");
};

}  // namespace

RecordTable<NlmDistancePairArgs> record_table(const NlmDistancePairInfo& info) {
  return collect<NlmDistancePairArgs>(kRecord, info);
}

std::string debug_text(const NlmDistancePairInfo& info) { return record_text(kRecord, info); }

// The body is the family's, built with PAIR (nlm_distance.cpp).
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistancePairInfo& info) {
  auto spec = detail::distance_family_spec(info.use_reference ? kRefName : kName, info.n,
                                           info.width, info.height, info.channels);
  if (!spec) return spec;
  write_spec(kRecord, info, *spec);
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistancePairInfo& info, const NlmDistancePairArgs& args) {
  return launch_record(client, kernel, image_grid(info.width, info.height, kDistanceGroup), kRecord,
                       info, args);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistancePairInfo& info,
                            const NlmDistancePairArgs& args) {
  return prepare_and_launch(client, info, args);
}

}  // namespace lumivex::core::kernels::nlmeans
