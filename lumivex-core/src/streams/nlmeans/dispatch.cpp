/*
 * Turns a stream's frame shape and parameters into kernel argument records, and queues the
 * clearing, bilateral prefilter, fused single-window and finishing launches with them. The same
 * record builders also feed the specifications used for device checks and for preparing kernels
 * ahead of time, so a description and its launch can't drift apart. Within a frame the
 * accumulators link the steps: they are cleared, filled by the main pass, then read by the finish.
 * Launches go through the caller's client and are reported to the caller's trace.
 */
#include "streams/nlmeans/dispatch.hpp"

#include <cmath>

#include "kernels/common/gpu_zero_buffers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/nlmeans/nlm_bilateral.hpp"
#include "kernels/nlmeans/nlm_finish.hpp"
#include "kernels/nlmeans/nlm_fused_single_window.hpp"
#include "lumivex/checked_size.hpp"
#include "streams/frame_ring.hpp"
#include "streams/pending.hpp"

namespace lumivex::core::streams::nlmeans {
namespace {

// The records of the frame kernels, built once here for both their launches
// and the descriptions prepared when a stream is built.
Result<kernels::GpuZeroBuffersInfo> zero_info(uint64_t accum_len, uint64_t weight_len) {
  // Both lengths are narrowed to 32-bit indices before a record exists, so a frame too large to
  // index is refused with an error that says which array was too long.
  const auto accum = model::index32(accum_len, "the accumulator's floats");
  if (!accum) return std::unexpected(accum.error());
  const auto weights = model::index32(weight_len, "the weight planes' floats");
  if (!weights) return std::unexpected(weights.error());
  // The group count follows the longer array; the grid-stride loops cover the
  // rest of both.
  return kernels::GpuZeroBuffersInfo{.accum_len = *accum,
                                     .weight_len = *weights,
                                     .total_threads = kernels::element_total_threads(*accum)};
}

kernels::nlmeans::NlmFinishInfo finish_info(const model::FrameShape& shape) {
  return {
      .n = shape.lanes, .width = shape.width, .height = shape.height, .channels = shape.channels};
}

// The 32 x 8 block equals LaunchCtx::image_group. The radius is the one BilateralArgs derived from
// the spatial sigma, so it sets the tile size at compile time, while the two inverse factors
// travel as launch arguments.
kernels::nlmeans::NlmBilateralInfo bilateral_info(const model::FrameShape& shape,
                                                  const BilateralArgs& args) {
  return kernels::nlmeans::NlmBilateralInfo{.n = shape.lanes,
                                            .width = shape.width,
                                            .height = shape.height,
                                            .channels = shape.channels,
                                            .radius = args.radius,
                                            .block_x = 32,
                                            .block_y = 8};
}

}  // namespace

// Grid sizes round up so that a partial block at the right or bottom edge still gets a workgroup.
// A 1920 x 1080 frame gives an image grid of 60 x 135 and an accumulate grid of 60 x 68, because
// 1080 / 16 is 67.5. The last row of groups then reaches past the frame.
LaunchCtx LaunchCtx::make(const model::FrameShape& shape) {
  LaunchCtx ctx;
  ctx.image_grid = {.x = ceil_div(shape.width, 32u), .y = ceil_div(shape.height, 8u), .z = 1};
  ctx.accumulate_grid = {.x = ceil_div(shape.width, 32u), .y = ceil_div(shape.height, 16u), .z = 1};
  ctx.ring_length = shape.ring_floats();
  ctx.frame_length = shape.frame_floats();
  ctx.pixels = shape.pixels();
  return ctx;
}

// The main pass adds to these buffers, so this has to be queued before it for each output frame.
// weight_sum and max_weight share one length, while accum has its own.
Result<void> queue_zero_accumulators(gpu::GpuClient& client, const gpu::GpuBuffer& accum,
                                     const gpu::GpuBuffer& weight_sum,
                                     const gpu::GpuBuffer& max_weight, uint64_t accum_len,
                                     uint64_t weight_len, model::LaunchTrace* trace) {
  const auto info = zero_info(accum_len, weight_len);
  if (!info) return std::unexpected(info.error());
  return model::launched(launch(client, *info,
                                {.accum = model::float_view(accum, accum_len),
                                 .weight_sum = model::float_view(weight_sum, weight_len),
                                 .max_weight = model::float_view(max_weight, weight_len)}),
                         kernel_name(*info), trace);
}

uint32_t bilateral_radius(float sigma_s) {
  return kernels::nlmeans::NlmBilateralInfo::radius_for_sigma(sigma_s);
}

// Computes 1 / (2 s²) for each sigma once on the host, so the kernel only multiplies. For sigma_s
// = 2 the radius is 4 and the factor is 1 / (2 * 4) = 0.125. Both sigmas must be non-zero for the
// factors to be finite.
BilateralArgs BilateralArgs::from(const core::settings::PrefilterMode& prefilter) {
  const float s = prefilter.sigma_s;
  const float r = prefilter.sigma_r;
  return BilateralArgs{.radius = bilateral_radius(s),
                       .inv_two_sigma_s_sq = 1.0f / (s * (s + s)),
                       .inv_two_sigma_r_sq = 1.0f / (r * (r + r))};
}

Result<void> queue_bilateral(gpu::GpuClient& client, const model::FrameShape& shape,
                             const BilateralArgs& args, const gpu::GpuBuffer& input,
                             const gpu::GpuBuffer& reference, uint32_t slot,
                             model::LaunchTrace* trace) {
  // Both views span the whole ring and `slot` picks the frame inside it, so input and filtered
  // guide stay at matching slots and the main pass can address them with one index.
  const uint64_t ring = shape.ring_floats();
  const auto info = bilateral_info(shape, args);
  return model::launched(launch(client, info,
                                {.input = model::float_view(input, ring),
                                 .output = model::float_view(reference, ring),
                                 .frame = slot,
                                 .inv_two_sigma_s_sq = args.inv_two_sigma_s_sq,
                                 .inv_two_sigma_r_sq = args.inv_two_sigma_r_sq}),
                         kernel_name(info), trace);
}

Result<gpu::KernelSpec> bilateral_spec(const model::FrameShape& shape, const BilateralArgs& args) {
  auto spec = kernel_spec(bilateral_info(shape, args));
  // The GPU result's error wraps the library's own error type, hence the double error(): the inner
  // one is what Result carries.
  if (!spec) return std::unexpected(spec.error().error());
  // The returned Result is a different type from `spec`, so without the explicit move the
  // specification would be copied.
  return std::move(*spec);
}

namespace {

// Shared by the specification and the launch below. Both must see the same radii, block and guide
// flag, since the launch runs a kernel that was prepared from the specification.
kernels::nlmeans::NlmFusedSingleWindowInfo single_window_info(const model::FrameShape& shape,
                                                              uint32_t patch_radius,
                                                              uint32_t search_radius,
                                                              bool with_reference) {
  return {.n = shape.lanes,
          .width = shape.width,
          .height = shape.height,
          .channels = shape.channels,
          .patch_radius = patch_radius,
          .search_radius = search_radius,
          .block_x = 32,
          .block_y = 8,
          .use_reference = with_reference};
}

}  // namespace

Result<gpu::KernelSpec> fused_single_window_spec(const model::FrameShape& shape,
                                                 uint32_t patch_radius, uint32_t search_radius,
                                                 bool with_reference,
                                                 kernels::nlmeans::FusedForm form) {
  auto spec =
      kernel_spec(single_window_info(shape, patch_radius, search_radius, with_reference), form);
  if (!spec) return std::unexpected(spec.error().error());
  return std::move(*spec);
}

// `kernel` must come from fused_single_window_spec with the same shape and radii, and with
// with_reference true exactly when `reference` is non-null here. The record is rebuilt from these
// arguments and passed along with the prepared kernel.
Result<void> queue_fused_single_window(gpu::GpuClient& client, const gpu::PreparedKernel& kernel,
                                       const model::FrameShape& shape, const LaunchCtx& ctx,
                                       uint32_t patch_radius, uint32_t search_radius,
                                       const gpu::GpuBuffer& input, const gpu::GpuBuffer* reference,
                                       const Accumulators& acc, uint32_t frame_t, float h2_inv_norm,
                                       const gpu::GpuBuffer& offset_lut,
                                       model::LaunchTrace* trace) {
  // The offset table holds one float per position of the square search window: a search radius of
  // 5 gives 11 * 11 = 121. The first factor is widened so that the product is formed in 64 bits.
  const uint64_t window = uint64_t{2 * search_radius + 1} * (2 * search_radius + 1);
  const bool guided = reference != nullptr;
  const auto info = single_window_info(shape, patch_radius, search_radius, guided);
  return model::launched(
      launch(
          client, kernel, info,
          {.input = model::float_view(input, ctx.ring_length),
           .reference = guided ? model::float_view(*reference, ctx.ring_length) : gpu::BufferView{},
           .accum = model::float_view(acc.accum, ctx.frame_length),
           .weight_sum = model::float_view(acc.weight_sum, ctx.pixels),
           .max_weight = model::float_view(acc.max_weight, ctx.pixels),
           .spatial_offset_lut = model::float_view(offset_lut, window),
           .frame_t = frame_t,
           .h2_inv_norm = h2_inv_norm}),
      kernel_name(info), trace);
}

// Runs after the main pass has filled the accumulators. `output` arrives as a ready view rather
// than a buffer, so its length is the caller's to set, while the other views take theirs from
// `ctx`.
Result<void> queue_finish(gpu::GpuClient& client, const model::FrameShape& shape,
                          const LaunchCtx& ctx, const gpu::GpuBuffer& input,
                          const gpu::BufferView& output, const Accumulators& acc,
                          uint32_t center_frame, uint32_t output_frame, float wref,
                          float centre_floor, model::LaunchTrace* trace) {
  const kernels::nlmeans::NlmFinishInfo info = finish_info(shape);
  return model::launched(launch(client, info,
                                {.input = model::float_view(input, ctx.ring_length),
                                 .output = output,
                                 .accum = model::float_view(acc.accum, ctx.frame_length),
                                 .weight_sum = model::float_view(acc.weight_sum, ctx.pixels),
                                 .max_weight = model::float_view(acc.max_weight, ctx.pixels),
                                 .center_frame = center_frame,
                                 .output_frame = output_frame,
                                 .wref = wref,
                                 .centre_floor = centre_floor}),
                         kernel_name(info), trace);
}

// Gathers the specifications first and checks them together at the end, so one loop unwraps the
// errors. The records that can fail on size return early instead, because no specification can be
// built without them. The caller gets either the full list or the first error.
Result<std::vector<KernelRequest>> frame_kernel_specs(
    const model::FrameShape& shape, std::optional<core::settings::Depth> wire_depth,
    const std::optional<BilateralArgs>& bilateral) {
  auto copies = streams::copy_requests(shape);
  if (!copies) return std::unexpected(copies.error());
  const auto zero = zero_info(shape.frame_floats(), shape.pixels());
  if (!zero) return std::unexpected(zero.error());
  std::vector<std::pair<gpu::GpuResult<gpu::KernelSpec>, uint32_t>> all;
  // The copies keep their own alias masks, since one of them binds the same ring twice. The
  // kernels added after them use 0, meaning none of their bindings overlap.
  for (KernelRequest& copy : *copies) all.emplace_back(std::move(copy.spec), copy.alias_mask);
  all.emplace_back(kernel_spec(*zero), 0);
  all.emplace_back(kernel_spec(finish_info(shape)), 0);
  // Pack and unpack depend on the sample depth, so they are left out while it is unknown.
  if (wire_depth) {
    const auto unpack = streams::unpack_record(shape, *wire_depth);
    if (!unpack) return std::unexpected(unpack.error());
    const auto pack = pack_info(shape.pixels(), shape.channels, *wire_depth);
    if (!pack) return std::unexpected(pack.error());
    all.emplace_back(kernel_spec(*unpack), 0);
    all.emplace_back(kernel_spec(*pack), 0);
  }
  if (bilateral) all.emplace_back(kernel_spec(bilateral_info(shape, *bilateral)), 0);
  std::vector<KernelRequest> out;
  for (auto& [spec, alias_mask] : all) {
    if (!spec) return std::unexpected(spec.error().error());
    // Moves each specification out of the list, which is discarded right after.
    out.push_back({.spec = std::move(*spec), .alias_mask = alias_mask});
  }
  return out;
}

}  // namespace lumivex::core::streams::nlmeans
