/*
 * Routes the guide form through the plain distance kernel's helpers. Each guide record is
 * converted to a plain NlmDistanceInfo, and a true flag passed beside it selects the guide form.
 * The field table and the kernel description both take this path, so they must keep passing the
 * same flag.
 */
#include "kernels/nlmeans/nlm_distance_ref.hpp"

#include "kernels/common/prepared_launch.hpp"

namespace lumivex::core::kernels::nlmeans {

namespace {

// Declared ahead of the lambda because its argument type does not depend on t, so the name must
// already be visible where the lambda is written.
NlmDistanceInfo fields_of(const NlmDistanceRefInfo& r);

constexpr auto kRecord = [](auto& t, const NlmDistanceRefInfo& info) {
  detail::distance_fields(t, "NlmDistanceRefInfo", fields_of(info), true);
};

NlmDistanceInfo fields_of(const NlmDistanceRefInfo& r) {
  return NlmDistanceInfo{r.n, r.width, r.height, r.channels};
}

}  // namespace

RecordTable<NlmDistanceArgs> record_table(const NlmDistanceRefInfo& info) {
  return collect<NlmDistanceArgs>(kRecord, info);
}

std::string debug_text(const NlmDistanceRefInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistanceRefInfo& info) {
  return detail::distance_spec(fields_of(info), true);
}

// The plain launch binds the same buffer and scalar order; only the prepared
// kernel (and so the ring the body reads) differs.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistanceRefInfo& info, const gpu::BufferView& reference,
                            const gpu::BufferView& dist, uint32_t frame_t, uint32_t frame_q,
                            int32_t q_x, int32_t q_y) {
  // The converted record selects the plain overload, so this does not call itself.
  return launch(client, kernel, fields_of(info), reference, dist, frame_t, frame_q, q_x, q_y);
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistanceRefInfo& info,
                            const gpu::BufferView& reference, const gpu::BufferView& dist,
                            uint32_t frame_t, uint32_t frame_q, int32_t q_x, int32_t q_y) {
  // Takes the guide record unconverted, so the kernel prepared is the guide one.
  return prepare_and_launch(client, info, reference, dist, frame_t, frame_q, q_x, q_y);
}

}  // namespace lumivex::core::kernels::nlmeans
