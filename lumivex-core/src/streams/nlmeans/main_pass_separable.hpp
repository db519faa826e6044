// The separable NL-means main pass of one output frame, taken by streams whose
// patch radius is too large for the fused window kernels (9 to 16). The pair
// road runs first: for dt = -r .. -1 and every offset q of the search window
// (q = (0, 0) included), nlm_distance_pair -> nlm_horizontal_sum_pair ->
// nlm_vweight_pair_accumulate, which weighs the frame dt steps before the
// centre at p + q and the frame dt steps after it at p - q. Then the
// single-offset road: for every q before (0, 0) in row order, nlm_distance ->
// nlm_horizontal_sum -> nlm_vertical_weight (noise offset from the spatial
// offset table) -> nlm_accumulate, whose one weight plane serves q and -q.
// That is 3 r W^2 + 4 (W^2 - 1) / 2 launches, W = 2S + 1. Streams with a guide
// ring measure distances with the _ref kernels and still average the input.
//
// Launches are many and cheap, so every kernel is prepared once per pass and
// each launch binds views and scalars built beforehand: no descriptions, keys
// or strings per launch.
//
// Owns: SeparablePlanes, SeparablePass, SeparableKernels and the launch
// sequence. Depends on: the GPU runtime, streams/nlmeans/dispatch.hpp (shapes,
// accumulators, traces), model/ring_window.hpp (slot arithmetic) and the
// separable kernels; never on the stream or the facade. Thread safety:
// functions of the caller's client, one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/ring_window.hpp"
#include "streams/nlmeans/dispatch.hpp"
#include "streams/nlmeans/main_pass_temporal.hpp"

namespace lumivex::core::streams::nlmeans {

// The scratch planes of the separable road: width x height floats each, pixel
// (x, y) at y x width + x, five distinct buffers overwritten by every offset.
struct SeparablePlanes {
  gpu::GpuBuffer dist_fwd;  // distance plane (forward plane of the pair road)
  gpu::GpuBuffer dist_bwd;  // backward distance plane, indexed by the backward partner
  gpu::GpuBuffer hsum_fwd;  // horizontal sums (forward sums of the pair road)
  gpu::GpuBuffer hsum_bwd;  // backward horizontal sums
  gpu::GpuBuffer weights;   // weight plane of the single-offset road
};

// What every launch of one output frame's separable pass shares.
struct SeparablePass {
  uint32_t temporal_radius = 0;
  uint32_t patch_radius = 0;
  uint32_t search_radius = 0;
  const gpu::GpuBuffer* input = nullptr;      // the ring values are averaged from
  const gpu::GpuBuffer* reference = nullptr;  // the guide ring distances are measured on, or none
  Accumulators acc;
  SeparablePlanes planes;
  // Bound as both confidence fields of the pair launches when the stream has
  // no confidence: any buffer of at least one float.
  gpu::GpuBuffer confidence_placeholder;
  float h2_inv_norm = 0.0f;
  float noise_offset = 0.0f;  // the pair road's offset, the same for every pair
  // The single-offset road's offsets: (2S + 1)^2 entries of
  // build_spatial_offset_lut, entry (dy, dx) at (2S + 1)(S + dy) + (S + dx).
  std::span<const float> spatial_offsets;
  // The pair road's neighbours (dt < 0) come from these rings when set (the
  // motion-compensated rings, whose centre slot holds the centre frame).
  const gpu::GpuBuffer* pair_input = nullptr;
  const gpu::GpuBuffer* pair_reference = nullptr;
  // The confidence arguments of each pair dt < 0; unset: none.
  std::function<analysis::motion::PairConfidence(int32_t)> confidence_of;
  // Which partners of each pair dt < 0 count; unset: both. A pair of which
  // neither counts is not launched.
  std::function<PairKeep(int32_t)> keep_of;
};

// The kernels of the separable road, prepared on one client for one stream's
// compile-time values (the pair kernels only when the stream has temporal
// neighbours). Valid for the life of that client.
struct SeparableKernels {
  gpu::PreparedKernel distance;             // nlm_distance or nlm_distance_ref
  gpu::PreparedKernel horizontal_sum;       // nlm_horizontal_sum
  gpu::PreparedKernel vertical_weight;      // nlm_vertical_weight
  gpu::PreparedKernel accumulate;           // nlm_accumulate, one plane bound as both weights
  gpu::PreparedKernel distance_pair;        // nlm_distance_pair or nlm_distance_pair_ref
  gpu::PreparedKernel horizontal_sum_pair;  // nlm_horizontal_sum_pair
  gpu::PreparedKernel vweight_pair;  // nlm_vweight_pair_accumulate, one placeholder as both fields

  // Compiles (or finds) every kernel the stream's pass launches, the pair
  // accumulation on the block grid of `confidence`; a device that cannot run
  // one is refused here, before any launch.
  static Result<SeparableKernels> prepare(gpu::GpuClient& client, const model::FrameShape& shape,
                                          uint32_t temporal_radius, uint32_t patch_radius,
                                          bool with_reference,
                                          const analysis::motion::PairConfidence& confidence = {});
};

// The kernel descriptions of the pass at a stream's compile-time values, with
// the aliasing each is launched with, for the device checks at creation.
struct SeparableSpec {
  gpu::KernelSpec spec;
  uint32_t alias_mask = 0;
};
Result<std::vector<SeparableSpec>> separable_kernel_specs(
    const model::FrameShape& shape, uint32_t temporal_radius, uint32_t patch_radius,
    bool with_reference, const analysis::motion::PairConfidence& confidence = {});

// Queues the pass into accumulators cleared for the output frame, the centre
// at window position r of a full window. Stops at the first launch the
// runtime refuses.
Result<void> run_separable_main_pass(gpu::GpuClient& client, const model::FrameShape& shape,
                                     const LaunchCtx& ctx, const model::RingWindow& window,
                                     const SeparableKernels& kernels, const SeparablePass& pass,
                                     model::LaunchTrace* trace);

// Launches of one pass: 3 r W^2 + 4 (W^2 - 1) / 2 with W = 2S + 1.
uint64_t separable_launch_count(uint32_t temporal_radius, uint32_t search_radius);

}  // namespace lumivex::core::streams::nlmeans
