// nlm_distance_pair_ref: the guide-frame form of nlm_distance_pair. All four
// pixels of each entry pair are read from `reference` (the guide ring, or its
// motion-compensated copy), so the pair weights follow the prefiltered frames
// while nlm_vweight_pair_accumulate still averages the unfiltered input. Same
// body, thread mapping and plane indexing as the plain kernel
// (nlm_distance_pair.cpp); its own name and key.
//
// Owns: NlmDistancePairRefInfo, its kernel description and its launch.
// Depends on: nlm_distance_pair.hpp. Thread safety: records and descriptions
// are values; a launch uses the caller's client, which one thread uses at a
// time.
#pragma once

#include <cstdint>

#include "kernels/nlmeans/nlm_distance_pair.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_distance_pair_ref. Buffers and scalars, in launch
// order:
//   reference  PIX, read    [slots x height x width]  the guide ring
//   dist_fwd   float, write [height x width]  forward plane, indexed by the centre pixel
//   dist_bwd   float, write [height x width]  backward plane, indexed by the backward partner
//   frame_t    uint         slot of the centre frame
//   frame_fwd  uint         slot of the forward partner frame (partners at p + q)
//   frame_bwd  uint         slot of the backward partner frame (partners at p - q)
//   q_x, q_y   int          the offset q
// The kernel is named "nlm_distance_pair_ref_n_" followed by n.
struct NlmDistancePairRefInfo {
  uint64_t n = 1;         // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;     // compile-time: frame width
  uint32_t height = 0;    // compile-time: frame height
  uint32_t channels = 1;  // compile-time: lanes that enter distances, 1 to 3

  friend bool operator==(const NlmDistancePairRefInfo&, const NlmDistancePairRefInfo&) = default;
};

RecordTable<NlmDistanceArgs> record_table(const NlmDistancePairRefInfo& info);
std::string debug_text(const NlmDistancePairRefInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistancePairRefInfo& info);

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistancePairRefInfo& info, const gpu::BufferView& reference,
                            const gpu::BufferView& dist_fwd, const gpu::BufferView& dist_bwd,
                            uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd, int32_t q_x,
                            int32_t q_y);
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistancePairRefInfo& info,
                            const gpu::BufferView& reference, const gpu::BufferView& dist_fwd,
                            const gpu::BufferView& dist_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, int32_t q_x, int32_t q_y);

}  // namespace lumivex::core::kernels::nlmeans
