// nlm_distance_pair: the first pass of the separable road for a mirrored pair
// of temporal offsets. For one spatial offset q it writes two distance planes
// in one launch: dist_fwd at p compares pixel p of the centre slot frame_t
// with pixel p + q of the forward partner slot frame_fwd; dist_bwd at p
// compares pixel p of the backward partner slot frame_bwd with pixel p + q of
// the centre slot. So the backward plane is indexed by the backward partner:
// the backward distance of centre pixel c (partner c - q) sits at c - q, and
// whatever reads it (nlm_vweight_pair_accumulate) looks it up there. Both
// reads at p + q share one position and one in-frame test; outside the frame
// they are clamped to the nearest edge pixel. The body is the distance
// family's one body (nlm_distance.cpp), built for the pair; the guide-frame
// form nlm_distance_pair_ref is the same kernel with use_reference set.
//
// Owns: NlmDistancePairInfo, its kernel description and its launch. Depends
// on: the GPU runtime's client and kernel descriptions, helpers.hpp,
// nlm_distance.hpp (the workgroup shape). Thread safety: records and
// descriptions are values; a launch uses the caller's client, which one
// thread uses at a time.
#pragma once

#include <cstdint>

#include "kernels/nlmeans/nlm_distance.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Argument record of nlm_distance_pair and of its guide form
// nlm_distance_pair_ref. Buffers and scalars, in launch order:
//   ring       PIX, read    [slots x height x width]  the frame ring (or its
//                           motion-compensated copy; "input_frames"), or with
//                           use_reference the guide ring ("reference")
//   dist_fwd   float, write [height x width]  forward plane, indexed by the centre pixel
//   dist_bwd   float, write [height x width]  backward plane, indexed by the backward
//                           partner; a buffer other than dist_fwd
//   frame_t    uint         slot of the centre frame
//   frame_fwd  uint         slot of the forward partner frame (partners at p + q)
//   frame_bwd  uint         slot of the backward partner frame (partners at p - q)
//   q_x, q_y   int          the offset q
// The kernel is named "nlm_distance_pair_n_" (with use_reference
// "nlm_distance_pair_ref_n_", all four pixels read from the guide ring)
// followed by n; the record's text names the form: "NlmDistancePairInfo" or
// "NlmDistancePairRefInfo".
struct NlmDistancePairInfo {
  uint64_t n = 1;              // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;          // compile-time: frame width
  uint32_t height = 0;         // compile-time: frame height
  uint32_t channels = 1;       // compile-time: lanes that enter distances, 1 to 3
  bool use_reference = false;  // compile-time: distances on the guide ring

  friend bool operator==(const NlmDistancePairInfo&, const NlmDistancePairInfo&) = default;
};

// What a launch binds and passes, described field by field in the record's
// table.
struct NlmDistancePairArgs {
  gpu::BufferView ring, dist_fwd, dist_bwd;
  uint32_t frame_t = 0, frame_fwd = 0, frame_bwd = 0;
  int32_t q_x = 0, q_y = 0;
};

RecordTable<NlmDistancePairArgs> record_table(const NlmDistancePairInfo& info);
std::string debug_text(const NlmDistancePairInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistancePairInfo& info);

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistancePairInfo& info, const NlmDistancePairArgs& args);
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistancePairInfo& info,
                            const NlmDistancePairArgs& args);

}  // namespace lumivex::core::kernels::nlmeans
