// nlm_distance: the first pass of the separable NL-means road for one spatial
// search offset q. For every pixel p it writes the channel-weighted squared
// difference of pixel p of slot frame_t and pixel p + q of slot frame_q (read
// clamped to the nearest edge pixel when p + q leaves the frame) into a
// distance plane, which nlm_horizontal_sum then sums along rows. The guide-
// frame form nlm_distance_ref is the same kernel with use_reference set.
//
// Owns: NlmDistanceInfo, NlmDistanceArgs, the kernel NlmDistance (kernel.hpp)
// and what the distance family shares. Depends on: the GPU runtime's kernel
// descriptions, helpers.hpp. Thread safety: records and descriptions are
// values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Workgroup shape of the four distance kernels. Their bodies place a thread by
// its absolute position only, so any shape whose grid covers the frame works.
inline constexpr gpu::GroupDims kDistanceGroup{.x = 32, .y = 8, .z = 1};

struct NlmDistance;

// The record of nlm_distance and of its guide form nlm_distance_ref. The
// kernel is named "nlm_distance_n_" (with use_reference "nlm_distance_ref_n_")
// followed by n; with use_reference both pixels of each entry are read from
// the guide ring, so the weights that follow come from the prefiltered frames
// while nlm_accumulate still averages the unfiltered input. The record's text
// names the form: "NlmDistanceInfo" or "NlmDistanceRefInfo".
struct NlmDistanceInfo {
  using Kernel = NlmDistance;

  uint64_t n = 1;              // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;          // compile-time: frame width
  uint32_t height = 0;         // compile-time: frame height
  uint32_t channels = 1;       // compile-time: lanes that enter distances, 1 to 3
  bool use_reference = false;  // compile-time: distances on the guide ring

  friend bool operator==(const NlmDistanceInfo&, const NlmDistanceInfo&) = default;
};

struct NlmDistanceArgs {
  gpu::BufferView ring, dist;
  Scalar<uint32_t> frame_t, frame_q;
  Scalar<int32_t> q_x, q_y;
};

namespace detail {
// The fields every distance kernel's record carries, after its name: n,
// width, height and channels, the two forms' constants and the ring read
// (the member `ring` of the launch's arguments).
template <class Args, class Table, class Info>
void distance_family_fields(Table& t, Info& info, bool pair) {
  t.field("n", info.n, as_int("LANES"));
  t.field("width", info.width, as_uint("WIDTH"));
  t.field("height", info.height, as_uint("HEIGHT"));
  t.field("channels", info.channels, as_int("CHANNELS"));
  t.derived(as_bool("USE_REFERENCE"), info.use_reference, "distances on the guide ring");
  t.derived(as_bool("PAIR"), pair, "the pair kernel");
  t.buffer(info.use_reference ? "reference" : "input_frames", pixel_elem_of(info.n),
           gpu::Access::ReadOnly, &Args::ring,
           info.use_reference ? "PIX [slots x height x width]: the guide ring"
                              : "PIX [slots x height x width]: the frame ring, or its "
                                "motion-compensated copy",
           frame_extent(info.width, info.height, info.n));
}

// What both distance kernels (single and pair, each in either form) share
// in their description: the checks, the name with its lane count, the
// group, the includes and the one body of the family (nlm_distance.cpp),
// built with PAIR for the pair. The table adds the constants, buffers and
// scalars.
gpu::GpuResult<gpu::KernelSpec> distance_family_spec(std::string_view name, uint64_t n,
                                                     uint32_t width, uint32_t height,
                                                     uint32_t channels);
}  // namespace detail

struct NlmDistance {
  using Args = NlmDistanceArgs;
  static constexpr std::string_view kName = "nlm_distance";
  static std::string_view name(const NlmDistanceInfo& info) {
    return info.use_reference ? "nlm_distance_ref" : kName;
  }

  static void table(auto& t, auto& info) {
    using A = NlmDistanceArgs;
    t.record(info.use_reference ? "NlmDistanceRefInfo" : "NlmDistanceInfo");
    detail::distance_family_fields<A>(t, info, false);
    t.buffer("dist", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dist,
             "float [height x width]: distance plane, pixel (x, y) at y x width + x",
             plane_extent(info.width, info.height));
    t.scalar("frame_t", &A::frame_t, "ring slot of the pixels p");
    t.scalar("frame_q", &A::frame_q, "ring slot of the partners p + q");
    t.scalar("q_x", &A::q_x, "the offset q, x");
    t.scalar("q_y", &A::q_y, "the offset q, y");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmDistanceInfo& info);
  // Workgroups of kDistanceGroup covering the frame.
  static gpu::LaunchGrid grid(const NlmDistanceInfo& info) {
    return image_grid(info.width, info.height, kDistanceGroup);
  }
};

}  // namespace lumivex::core::kernels::nlmeans
