// nlm_distance_ref: the guide-frame form of nlm_distance. Both pixels of each
// distance entry are read from the guide ring `reference`, so the weights that
// follow come from the prefiltered frames while nlm_accumulate still averages
// the unfiltered input. Same body and thread mapping as the plain kernel
// (nlm_distance.cpp); its own name and key.
//
// Owns: NlmDistanceRefInfo, its kernel description and its launch. Depends
// on: nlm_distance.hpp. Thread safety: records and descriptions are values; a
// launch uses the caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>

#include "kernels/nlmeans/nlm_distance.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_distance_ref. Buffers and scalars, in launch order:
//   reference  PIX, read    [slots x height x width]  the guide ring
//   dist       float, write [height x width]  distance plane
//   frame_t    uint         slot of the pixels p
//   frame_q    uint         slot of the partners p + q
//   q_x, q_y   int          the offset q
// The kernel is named "nlm_distance_ref_n_" followed by n.
struct NlmDistanceRefInfo {
  uint64_t n = 1;         // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;     // compile-time: frame width
  uint32_t height = 0;    // compile-time: frame height
  uint32_t channels = 1;  // compile-time: lanes that enter distances, 1 to 3

  friend bool operator==(const NlmDistanceRefInfo&, const NlmDistanceRefInfo&) = default;
};

RecordTable<NlmDistanceArgs> record_table(const NlmDistanceRefInfo& info);
std::string debug_text(const NlmDistanceRefInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistanceRefInfo& info);

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistanceRefInfo& info, const gpu::BufferView& reference,
                            const gpu::BufferView& dist, uint32_t frame_t, uint32_t frame_q,
                            int32_t q_x, int32_t q_y);
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistanceRefInfo& info,
                            const gpu::BufferView& reference, const gpu::BufferView& dist,
                            uint32_t frame_t, uint32_t frame_q, int32_t q_x, int32_t q_y);

}  // namespace lumivex::core::kernels::nlmeans
