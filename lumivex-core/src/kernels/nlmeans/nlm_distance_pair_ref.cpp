/*
 * Serves the reference form of the pair distance by converting its record to the plain pair record
 * and reusing that form's helpers. The form travels beside the converted record as a separate
 * true. One launch takes a kernel the caller has prepared; the other hands the unconverted record
 * to prepare_and_launch.
 */
#include "kernels/nlmeans/nlm_distance_pair_ref.hpp"

#include "kernels/common/prepared_launch.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

// Declared ahead because the lambda below calls it with a non-dependent argument, so the name must
// already be visible.
NlmDistancePairInfo fields_of(const NlmDistancePairRefInfo& r);

// Both record_table and debug_text walk this one lambda, so the table and the text cannot drift
// apart.
constexpr auto kRecord = [](auto& t, const NlmDistancePairRefInfo& info) {
  detail::distance_pair_fields(t, "NlmDistancePairRefInfo", fields_of(info), true);
};

NlmDistancePairInfo fields_of(const NlmDistancePairRefInfo& r) {
  // Positional, so the order must follow the members of NlmDistancePairInfo; use_reference is left
  // out and stays false.
  return NlmDistancePairInfo{r.n, r.width, r.height, r.channels};
}

}  // namespace

RecordTable<NlmDistanceArgs> record_table(const NlmDistancePairRefInfo& info) {
  return collect<NlmDistanceArgs>(kRecord, info);
}

std::string debug_text(const NlmDistancePairRefInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistancePairRefInfo& info) {
  return detail::distance_pair_spec(fields_of(info), true);
}

// The plain launch binds the same buffer and scalar order; only the prepared
// kernel (and so the ring the body reads) differs.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistancePairRefInfo& info, const gpu::BufferView& reference,
                            const gpu::BufferView& dist_fwd, const gpu::BufferView& dist_bwd,
                            uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd, int32_t q_x,
                            int32_t q_y) {
  // The converted record type selects the plain launch overload, not this function again.
  return launch(client, kernel, fields_of(info), reference, dist_fwd, dist_bwd, frame_t, frame_fwd,
                frame_bwd, q_x, q_y);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistancePairRefInfo& info,
                            const gpu::BufferView& reference, const gpu::BufferView& dist_fwd,
                            const gpu::BufferView& dist_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, int32_t q_x, int32_t q_y) {
  return prepare_and_launch(client, info, reference, dist_fwd, dist_bwd, frame_t, frame_fwd,
                            frame_bwd, q_x, q_y);
}

}  // namespace lumivex::core::kernels::nlmeans
