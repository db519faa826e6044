// How an NL-means stream queues its kernels: the launch context of one output
// frame and one call per kernel the stream launches on top of its services
// (clearing, prefilter, main pass and finishing), each turning the record
// values of the stream into the kernel's argument record.
//
// Owns: LaunchCtx and the queue_* calls. Depends on: the GPU runtime, the
// frame shape and launch trace (model/frame_shape.hpp) and the kernels
// (argument records, spec builders, launch functions); never on the stream or
// the facade. Thread safety: functions of the caller's client, one thread at a
// time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/nlmeans/fused_window_source.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"
#include "model/nlm_params.hpp"
#include "streams/kernel_requests.hpp"

namespace lumivex::core::streams::nlmeans {

// Grids, groups and binding lengths of one output frame's launches.
struct LaunchCtx {
  gpu::LaunchGrid image_grid;       // (ceil(w / 32), ceil(h / 8), 1)
  gpu::LaunchGrid accumulate_grid;  // (ceil(w / 32), ceil(h / 16), 1)
  gpu::GroupDims image_group{.x = 32, .y = 8, .z = 1};
  gpu::GroupDims accumulate_group{.x = 32, .y = 16, .z = 1};
  uint64_t ring_length = 0;   // floats in a ring
  uint64_t frame_length = 0;  // floats in one frame: accum and each output
  uint64_t pixels = 0;        // floats in a one-per-pixel plane

  static LaunchCtx make(const model::FrameShape& shape);
};

// gpu_zero_buffers over the first accum_len floats of accum and weight_len of
// weight_sum and max_weight.
Result<void> queue_zero_accumulators(gpu::GpuClient& client, const gpu::GpuBuffer& accum,
                                     const gpu::GpuBuffer& weight_sum,
                                     const gpu::GpuBuffer& max_weight, uint64_t accum_len,
                                     uint64_t weight_len, model::LaunchTrace* trace);

// The bilateral tile radius of a spatial sigma: max(1, ceil(2 sigma_s)), the
// ceiling converted with saturation (NaN and negatives give 0).
uint32_t bilateral_radius(float sigma_s);

struct BilateralArgs {
  uint32_t radius = 1;
  float inv_two_sigma_s_sq = 0.0f;
  float inv_two_sigma_r_sq = 0.0f;

  static BilateralArgs from(const core::settings::PrefilterMode& prefilter);
};

// nlm_bilateral from slot `slot` of the input ring into the same slot of the
// guide ring.
Result<void> queue_bilateral(gpu::GpuClient& client, const model::FrameShape& shape,
                             const BilateralArgs& args, const gpu::GpuBuffer& input,
                             const gpu::GpuBuffer& reference, uint32_t slot,
                             model::LaunchTrace* trace);

// The accumulators of a stream's main pass.
struct Accumulators {
  gpu::GpuBuffer accum;       // N floats per pixel
  gpu::GpuBuffer weight_sum;  // one float per pixel
  gpu::GpuBuffer max_weight;  // one float per pixel
};

// nlm_fused_single_window (or its _ref form when `reference` is given) on
// slot `frame_t`, through `kernel`, prepared from fused_single_window_spec in
// either form: every offset of the search window of the centre frame.
Result<void> queue_fused_single_window(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                                       const model::FrameShape& shape, const LaunchCtx& ctx,
                                       uint32_t patch_radius, uint32_t search_radius,
                                       const gpu::GpuBuffer& input, const gpu::GpuBuffer* reference,
                                       const Accumulators& acc, uint32_t frame_t, float h2_inv_norm,
                                       const gpu::GpuBuffer& offset_lut, model::LaunchTrace* trace);

// nlm_finish of the accumulators and the centre frame of `input` into slot
// `output_frame` of `output` (a view of its whole length), the centre
// weighing wref times the larger of its best match and `centre_floor`.
Result<void> queue_finish(gpu::GpuClient& client, const model::FrameShape& shape,
                          const LaunchCtx& ctx, const gpu::GpuBuffer& input,
                          const gpu::BufferView& output, const Accumulators& acc,
                          uint32_t center_frame, uint32_t output_frame, float wref,
                          float centre_floor, model::LaunchTrace* trace);

// Which partners of a pair launch count, as factors of their weights: 1 for
// a neighbour frame of the clip, 0 for a repeat that pads the clip's end,
// which brings the window no picture it does not hold already (a copy of the
// centre frame would weigh as a perfect match and outweigh every real
// neighbour).
struct PairKeep {
  float fwd = 1.0f;  // the earlier neighbour
  float bwd = 1.0f;  // the later neighbour

  // Whether the pair adds anything at all.
  bool any() const { return fwd != 0.0f || bwd != 0.0f; }
};

// Specifications of the two tiled kernels, whose shared memory grows with the
// parameters, at the compile-time values the stream launches them with: for
// the device checks and the preparation at construction.
Result<gpu::KernelSpec> bilateral_spec(const model::FrameShape& shape, const BilateralArgs& args);
Result<gpu::KernelSpec> fused_single_window_spec(const model::FrameShape& shape,
                                                 uint32_t patch_radius, uint32_t search_radius,
                                                 bool with_reference,
                                                 kernels::nlmeans::FusedForm form = {});

using streams::KernelRequest;

// The descriptions of the frame kernels a stream of this shape launches by
// description, as the queue_* calls above build them: the frame copy (within
// one ring, whose bindings alias, and between two), the clearing of the
// accumulators, the finish, unpacking and packing at
// `wire_depth` when it is known, and the bilateral prefilter when given.
// Prepared when the stream is built, so no frame compiles them.
Result<std::vector<KernelRequest>> frame_kernel_specs(
    const model::FrameShape& shape, std::optional<core::settings::Depth> wire_depth,
    const std::optional<BilateralArgs>& bilateral);

}  // namespace lumivex::core::streams::nlmeans
