// nlm_distance: the first pass of the separable NL-means road for one spatial
// search offset q. For every pixel p it writes the channel-weighted squared
// difference of pixel p of slot frame_t and pixel p + q of slot frame_q (read
// clamped to the nearest edge pixel when p + q leaves the frame) into a
// distance plane, which nlm_horizontal_sum then sums along rows. The guide-
// frame form nlm_distance_ref is the same kernel with use_reference set.
//
// Owns: NlmDistanceInfo, its kernel description and its launch. Depends on:
// the GPU runtime's client and kernel descriptions, helpers.hpp. Thread
// safety: records and descriptions are values; a launch uses the caller's
// client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::nlmeans {

// Workgroup shape of the four distance kernels. Their bodies place a thread by
// its absolute position only, so any shape whose grid covers the frame works.
inline constexpr gpu::GroupDims kDistanceGroup{32, 8, 1};

// Argument record of nlm_distance and of its guide form nlm_distance_ref.
// Buffers and scalars, in launch order:
//   ring     PIX, read    [slots x height x width]  the frame ring ("input_frames"),
//                         or with use_reference the guide ring ("reference")
//   dist     float, write [height x width]  distance plane, pixel (x, y) at y x width + x
//   frame_t  uint         ring slot of the pixels p
//   frame_q  uint         ring slot of the partners p + q
//   q_x, q_y int          the offset q
// PIX is a vector of n float lanes. The kernel is named "nlm_distance_n_"
// (with use_reference "nlm_distance_ref_n_") followed by n; with
// use_reference both pixels of each entry are read from the guide ring, so
// the weights that follow come from the prefiltered frames while
// nlm_accumulate still averages the unfiltered input. The record's text
// names the form: "NlmDistanceInfo" or "NlmDistanceRefInfo".
struct NlmDistanceInfo {
  uint64_t n = 1;              // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;          // compile-time: frame width
  uint32_t height = 0;         // compile-time: frame height
  uint32_t channels = 1;       // compile-time: lanes that enter distances, 1 to 3
  bool use_reference = false;  // compile-time: distances on the guide ring

  friend bool operator==(const NlmDistanceInfo&, const NlmDistanceInfo&) = default;
};

// What a launch binds and passes, described field by field in the record's
// table.
struct NlmDistanceArgs {
  gpu::BufferView ring, dist;
  uint32_t frame_t = 0, frame_q = 0;
  int32_t q_x = 0, q_y = 0;
};

RecordTable<NlmDistanceArgs> record_table(const NlmDistanceInfo& info);
std::string debug_text(const NlmDistanceInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmDistanceInfo& info);

// Queues one pass over the frame with workgroups of kDistanceGroup; `kernel`
// is the prepared description of `info`.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                            const NlmDistanceInfo& info, const NlmDistanceArgs& args);
// The same, preparing (or looking up) the kernel first.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const NlmDistanceInfo& info,
                            const NlmDistanceArgs& args);

namespace detail {
// The fields every distance kernel's record carries, after its name: n,
// width, height and channels, the two forms' constants and the ring read
// (the member `ring` of the launch's arguments).
template <class Args, class Table>
void distance_family_fields(Table& t, uint64_t n, uint32_t width, uint32_t height,
                            uint32_t channels, bool use_reference, bool pair) {
  t.field("n", n, as_int("LANES"));
  t.field("width", width, as_uint("WIDTH"));
  t.field("height", height, as_uint("HEIGHT"));
  t.field("channels", channels, as_int("CHANNELS"));
  t.derived(as_bool("USE_REFERENCE"), use_reference, "distances on the guide ring");
  t.derived(as_bool("PAIR"), pair, "the pair kernel");
  t.buffer(use_reference ? "reference" : "input_frames", pixel_elem_of(n), gpu::Access::ReadOnly,
           &Args::ring,
           use_reference ? "PIX [slots x height x width]: the guide ring"
                         : "PIX [slots x height x width]: the frame ring",
           frame_extent(width, height, n));
}

// What both distance kernels (single and pair, each in either form) share
// in their description: the checks, the name with its lane count, the
// group, the includes and the one body of the family (nlm_distance.cpp),
// built with PAIR for the pair. The caller's table adds the constants,
// buffers and scalars.
gpu::GpuResult<gpu::KernelSpec> distance_family_spec(std::string_view name, uint64_t n,
                                                     uint32_t width, uint32_t height,
                                                     uint32_t channels);
}  // namespace detail

}  // namespace lumivex::core::kernels::nlmeans
