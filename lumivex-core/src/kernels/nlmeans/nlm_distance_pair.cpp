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

}  // namespace

namespace detail {

gpu::GpuResult<gpu::KernelSpec> distance_pair_spec(const NlmDistancePairInfo& info,
                                                   bool use_reference) {
  // The body is the family's, built with PAIR (nlm_distance.cpp).
  auto spec = distance_family_spec(use_reference ? kRefName : kName, info.n, info.width,
                                   info.height, info.channels, use_reference, true);
  if (!spec) return spec;
  const auto walk = [&](auto& t, const NlmDistancePairInfo& i) {
    distance_pair_fields(t, "", i, use_reference);
  };
  write_spec(walk, info, *spec);
  return spec;
}

}  // namespace detail

namespace {

constexpr auto kRecord = [](auto& t, const NlmDistancePairInfo& info) {
  detail::distance_pair_fields(t, "NlmDistancePairInfo", info, false);
};

}  // namespace

RecordTable<NlmDistanceArgs> record_table(const NlmDistancePairInfo& info) {
  return collect<NlmDistanceArgs>(kRecord, info);
}

std::string debug_text(const NlmDistancePairInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistancePairInfo& info) {
  return detail::distance_pair_spec(info, false);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistancePairInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& dist_fwd, const gpu::BufferView& dist_bwd,
                            uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd, int32_t q_x,
                            int32_t q_y) {
  NlmDistanceArgs args;
  args.ring = input;
  args.dist_fwd = dist_fwd;
  args.dist_bwd = dist_bwd;
  args.frame_t = frame_t;
  args.frame_fwd = frame_fwd;
  args.frame_bwd = frame_bwd;
  args.q_x = q_x;
  args.q_y = q_y;
  return launch_record(client, kernel, image_grid(info.width, info.height, kDistanceGroup), kRecord,
                       info, args);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistancePairInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& dist_fwd,
                            const gpu::BufferView& dist_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, int32_t q_x, int32_t q_y) {
  return prepare_and_launch(client, info, input, dist_fwd, dist_bwd, frame_t, frame_fwd, frame_bwd,
                            q_x, q_y);
}

}  // namespace lumivex::core::kernels::nlmeans
