// nlm_distance_pair: the first pass of the separable road for a mirrored pair
// of temporal offsets. For one spatial offset q it writes two distance planes
// in one launch: dist_fwd at p compares pixel p of the centre slot frame_t
// with pixel p + q of the forward partner slot frame_fwd; dist_bwd at p
// compares pixel p of the backward partner slot frame_bwd with pixel p + q of
// the centre slot. So the backward plane is indexed by the backward partner:
// the backward distance of centre pixel c (partner c - q) sits at c - q, and
// whatever reads it (nlm_vweight_pair_accumulate) looks it up there. Both
// reads at p + q share one position and one in-frame test; outside the frame
// they are clamped to the nearest edge pixel and the entry is 0, since a
// neighbour's patch distance leaves out the positions past the edge. The body is the distance
// family's one body (nlm_distance.cpp), built for the pair; the guide-frame
// form nlm_distance_pair_ref is the same kernel with use_reference set.
//
// Owns: NlmDistancePairInfo, NlmDistancePairArgs and the kernel NlmDistancePair
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions, helpers.hpp,
// nlm_distance.hpp (the family's fields, description and workgroup shape).
// Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/nlmeans/nlm_distance.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

struct NlmDistancePair;

// The record of nlm_distance_pair and of its guide form
// nlm_distance_pair_ref. The kernel is named "nlm_distance_pair_n_" (with
// use_reference "nlm_distance_pair_ref_n_", all four pixels read from the
// guide ring) followed by n; the record's text names the form:
// "NlmDistancePairInfo" or "NlmDistancePairRefInfo".
struct NlmDistancePairInfo {
  using Kernel = NlmDistancePair;

  uint64_t n = 1;              // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;          // compile-time: frame width
  uint32_t height = 0;         // compile-time: frame height
  uint32_t channels = 1;       // compile-time: lanes that enter distances, 1 to 3
  bool use_reference = false;  // compile-time: distances on the guide ring

  friend bool operator==(const NlmDistancePairInfo&, const NlmDistancePairInfo&) = default;
};

struct NlmDistancePairArgs {
  gpu::BufferView ring, dist_fwd, dist_bwd;
  Scalar<uint32_t> frame_t, frame_fwd, frame_bwd;
  Scalar<int32_t> q_x, q_y;
};

struct NlmDistancePair {
  using Args = NlmDistancePairArgs;
  static constexpr std::string_view kName = "nlm_distance_pair";
  static std::string_view name(const NlmDistancePairInfo& info) {
    return info.use_reference ? "nlm_distance_pair_ref" : kName;
  }

  static void table(auto& t, auto& info) {
    using A = NlmDistancePairArgs;
    t.record(info.use_reference ? "NlmDistancePairRefInfo" : "NlmDistancePairInfo");
    detail::distance_family_fields<A>(t, info, true);
    t.buffer("dist_fwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dist_fwd,
             "float [height x width]: distances to the forward partners p + q, indexed by the "
             "centre pixel",
             plane_extent(info.width, info.height));
    t.buffer("dist_bwd", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dist_bwd,
             "float [height x width]: distances to the backward partners p - q, indexed by the "
             "backward partner; a buffer other than dist_fwd",
             plane_extent(info.width, info.height));
    t.scalar("frame_t", &A::frame_t, "ring slot of the pixels p");
    t.scalar("frame_fwd", &A::frame_fwd, "ring slot of the forward partners");
    t.scalar("frame_bwd", &A::frame_bwd, "ring slot of the backward partners");
    t.scalar("q_x", &A::q_x, "the offset q, x");
    t.scalar("q_y", &A::q_y, "the offset q, y");
  }
  // The family's description (nlm_distance.hpp), built with PAIR.
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmDistancePairInfo& info);
  // Workgroups of kDistanceGroup covering the frame.
  static gpu::LaunchGrid grid(const NlmDistancePairInfo& info) {
    return image_grid(info.width, info.height, kDistanceGroup);
  }
};

}  // namespace lumivex::core::kernels::nlmeans
