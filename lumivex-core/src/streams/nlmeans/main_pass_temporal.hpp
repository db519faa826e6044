// The temporal half of the fused NL-means main pass of one output frame: for
// each temporal distance |dt| = r, ..., 1, the farthest first, one
// nlm_fused_pair_accumulate_window launch (its _ref form when the stream
// measures distances on guide frames) that weighs the earlier neighbour at
// p + q and the later one at p - q against the centre frame, every offset q of
// the search window included. The centre frame's own fused window and the
// finish follow, queued by the stream.
//
// Owns: FusedPairPass, the pair launch and the sequence of
// pair launches, and the pair kernel's description at the stream's values.
// Depends on: the GPU runtime, streams/nlmeans/dispatch.hpp (shapes, accumulators,
// traces), model/ring_window.hpp (slot arithmetic) and the pair-window kernels;
// never on the stream or the facade. Thread safety: functions of the caller's
// client, one thread at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "analysis/motion/pair_confidence.hpp"
#include "kernels/nlmeans/fused_window_source.hpp"
#include "kernels/nlmeans/fused_window_spec.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/ring_window.hpp"
#include "streams/nlmeans/dispatch.hpp"

namespace lumivex::core::streams::nlmeans {

// What the pair launches of one output frame share.
struct FusedPairPass {
  // The pair kernel in either form, prepared from fused_pair_window_spec with
  // the aliasing of the confidence bindings the launches use.
  gpu::PreparedKernel kernel;
  // The same over the frame's edge groups, where the pass is split: then
  // `kernel` covers the inner groups only (pair_window_splits).
  gpu::PreparedKernel edge_kernel{};
  uint32_t patch_radius = 0;
  uint32_t search_radius = 0;
  const gpu::GpuBuffer* input = nullptr;      // the ring the values are averaged from
  const gpu::GpuBuffer* reference = nullptr;  // the guide ring distances are measured on, or none
  Accumulators acc;
  float h2_inv_norm = 0.0f;
  float noise_offset = 0.0f;
};

// One pair launch with the centre in slot frame_t, the earlier neighbour in
// frame_fwd and the later one in frame_bwd, their weights scaled by `keep`.
Result<void> queue_fused_pair_window(gpu::GpuClient& client, const model::FrameShape& shape,
                                     const LaunchCtx& ctx, const FusedPairPass& pass,
                                     uint32_t frame_t, uint32_t frame_fwd, uint32_t frame_bwd,
                                     const analysis::motion::PairConfidence& confidence,
                                     const PairKeep& keep, model::LaunchTrace* trace);

// The pair launches of one output frame, dt = -r, ..., -1 in this order, with
// the centre at window position r of a full window: frame_fwd is the frame
// |dt| before the centre, frame_bwd the frame |dt| after it.
// `confidence_of(dt)` gives the confidence arguments of each pair and
// `keep_of(dt)` which of its partners count; a pair of which neither counts
// is not launched. Stops at the first launch the runtime refuses.
Result<void> run_fused_temporal_pairs(
    gpu::GpuClient& client, const model::FrameShape& shape, const LaunchCtx& ctx,
    const model::RingWindow& window, const FusedPairPass& pass,
    const std::function<analysis::motion::PairConfidence(int32_t)>& confidence_of,
    const std::function<PairKeep(int32_t)>& keep_of, model::LaunchTrace* trace);

// The pair kernel's description at the stream's compile-time values, built
// with the confidence shape of `confidence` (the placeholder's: none), in
// either form, and the aliasing its launches bind: one placeholder bound as
// both confidence fields aliases them.
struct PairWindowRequest {
  gpu::KernelSpec spec;
  uint32_t alias_mask = 0;
};
Result<PairWindowRequest> fused_pair_window_spec(const model::FrameShape& shape,
                                                 uint32_t patch_radius, uint32_t search_radius,
                                                 bool with_reference,
                                                 const analysis::motion::PairConfidence& confidence,
                                                 kernels::nlmeans::FusedForm form = {},
                                                 kernels::nlmeans::PairGroups groups = {});

// Whether the stream's pair launches can split into one over the frame's
// inner workgroups, from a kernel without the in-frame tests, and one over
// its edge groups: every frame with inner groups whose edge groups fit a
// launch. A stream splits them where its forms say so
// (KernelForms::split_pair_window): where a kernel pays for the tests
// wherever they are compiled in, even in the groups that skip them.
bool pair_window_splits(const model::FrameShape& shape, uint32_t patch_radius,
                        uint32_t search_radius);

}  // namespace lumivex::core::streams::nlmeans
