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
// form nlm_distance_pair_ref (nlm_distance_pair_ref.hpp) shares it.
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

// Argument record of nlm_distance_pair. Buffers and scalars, in launch order:
//   input      PIX, read    [slots x height x width]  the frame ring (or its
//                           motion-compensated copy)
//   dist_fwd   float, write [height x width]  forward plane, indexed by the centre pixel
//   dist_bwd   float, write [height x width]  backward plane, indexed by the backward
//                           partner; a buffer other than dist_fwd
//   frame_t    uint         slot of the centre frame
//   frame_fwd  uint         slot of the forward partner frame (partners at p + q)
//   frame_bwd  uint         slot of the backward partner frame (partners at p - q)
//   q_x, q_y   int          the offset q
// The kernel is named "nlm_distance_pair_n_" followed by n.
struct NlmDistancePairInfo {
  uint64_t n = 1;         // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;     // compile-time: frame width
  uint32_t height = 0;    // compile-time: frame height
  uint32_t channels = 1;  // compile-time: lanes that enter distances, 1 to 3

  friend bool operator==(const NlmDistancePairInfo&, const NlmDistancePairInfo&) = default;
};

RecordTable<NlmDistanceArgs> record_table(const NlmDistancePairInfo& info);
std::string debug_text(const NlmDistancePairInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistancePairInfo& info);

gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistancePairInfo& info, const gpu::BufferView& input,
                            const gpu::BufferView& dist_fwd, const gpu::BufferView& dist_bwd,
                            uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd, int32_t q_x,
                            int32_t q_y);
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistancePairInfo& info,
                            const gpu::BufferView& input, const gpu::BufferView& dist_fwd,
                            const gpu::BufferView& dist_bwd, uint32_t frame_t, uint32_t frame_fwd,
                            uint32_t frame_bwd, int32_t q_x, int32_t q_y);

namespace detail {
// The pair kernel's table, for the plain and the guide record.
template <class Table>
void distance_pair_fields(Table& t, std::string_view record, const NlmDistancePairInfo& info,
                          bool use_reference) {
  using A = NlmDistanceArgs;
  t.record(record);
  distance_family_fields(t, info.n, info.width, info.height, info.channels, use_reference, true);
  t.buffer("dist_fwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dist_fwd,
           "float [height x width]: distances to the forward partners p + q");
  t.buffer("dist_bwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dist_bwd,
           "float [height x width]: distances to the backward partners p - q");
  t.scalar("frame_t", &A::frame_t, "ring slot of the pixels p");
  t.scalar("frame_fwd", &A::frame_fwd, "ring slot of the forward partners");
  t.scalar("frame_bwd", &A::frame_bwd, "ring slot of the backward partners");
  t.scalar("q_x", &A::q_x, "the offset q, x");
  t.scalar("q_y", &A::q_y, "the offset q, y");
}

// The description of either pair distance kernel: with use_reference all four
// pixels are read from a `reference` ring in the place of `input`.
gpu::GpuResult<gpu::KernelSpec> distance_pair_spec(const NlmDistancePairInfo& info,
                                                   bool use_reference);
}  // namespace detail

}  // namespace lumivex::core::kernels::nlmeans
