// Output-frame submission of an NL-means stream: readiness, the offset table,
// the alternating outputs and the launch order of one output frame.
#include "kernels/nlmeans/nlm_finish.hpp"
#include "lumivex/core/setup/invariant.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "streams/nlmeans/main_pass_separable.hpp"
#include "streams/nlmeans/main_pass_temporal.hpp"
#include "streams/nlmeans/offset_lut.hpp"
#include "streams/nlmeans/strength.hpp"

namespace lumivex::core::streams::nlmeans {

Result<std::optional<Pending>> NlmDenoiser::denoise_submit() {
  auto submitted = denoise_submit_gpu();
  if (!submitted) return std::unexpected(submitted.error());
  if (!*submitted) return std::optional<Pending>();
  const uint32_t f = (*submitted)->index;
  if (f > 1) return std::unexpected(broken_invariant("an output index is 0 or 1"));
  const gpu::GpuBuffer* wire = output_depth_ ? &wire_[f] : nullptr;
  auto pending = start_readback(client(), (*submitted)->output, wire, shape().channels,
                                shape().lanes, shape().pixels(), output_depth_, trace());
  if (!pending) return std::unexpected(pending.error().context("output read-back failed"));
  return std::optional<Pending>(std::move(*pending));
}

Result<std::optional<NlmDenoiser::Submitted>> NlmDenoiser::denoise_submit_gpu() {
  if (!window().full()) return std::optional<Submitted>();
  // Between frames: a written-out search window that finished compiling takes
  // over from its loop form (the results are the same bit for bit).
  kernels_.switch_when_ready(window().frames_total);
  if (services_.noise().measures()) {
    const auto centre = static_cast<int32_t>(params_.temporal_radius);
    if (auto ok = update_noise_estimate(centre); !ok) return std::unexpected(ok.error());
    // The next centre is measured and its reading queued before this
    // frame's main pass, so the next output's reading waits for nothing of
    // this frame's: the read at the update waited for the whole frame before
    // and kept the device idle while the host queued the next.
    if (params_.temporal_radius > 0) {
      if (auto ok = services_.read_noise_early(centre + 1); !ok) {
        return std::unexpected(ok.error());
      }
    }
  }
  if (auto ok = replace_offset_lut(); !ok) {
    return std::unexpected(ok.error().context("offset table upload failed"));
  }
  const uint32_t f = static_cast<uint32_t>(output_toggle_);
  output_toggle_ = 1 - output_toggle_;
  if (auto ok = run_denoise_kernels(f); !ok) return std::unexpected(ok.error());
  return std::optional<Submitted>(Submitted{.output = output_[f], .index = f});
}

Result<void> NlmDenoiser::run_denoise_kernels(uint32_t out_index) {
  const LaunchCtx ctx = LaunchCtx::make(shape());
  const uint32_t centre = window().position_slot(params_.temporal_radius);
  // Both confidences judge a neighbour's block by its best match: the motion
  // search's warps the neighbours it trusts onto the centre, and the own
  // grid's finds the match within the main pass's search radius. So their
  // floor follows the noise a true match leaves, not the frame level, which
  // counts texture as noise and would excuse a match half a pixel off (fine
  // saturated chroma: the cells of a pan read as 15 levels of noise).
  const float match_sigma = services_.noise().match_sigma();
  if (auto ok = services_.pair_window(); !ok) {
    return std::unexpected(ok.error().context("motion compensation failed"));
  }
  // A repeat padding the clip weighs 0 in the main pass (pair_keep), so its
  // motion and confidence are not made.
  const auto counted = [&](int32_t position) { return !services_.pads(position); };
  if (auto ok =
          services_.motion().run_motion_stage(services_.launcher(), window(), match_sigma, counted);
      !ok) {
    return std::unexpected(ok.error().context("motion compensation failed"));
  }
  if (auto ok = services_.motion().run_confidence_stage(services_.launcher(), window(), match_sigma,
                                                        counted);
      !ok) {
    return std::unexpected(ok.error().context("temporal confidence failed"));
  }
  if (auto ok = zero_accumulators(ctx.frame_length, ctx.pixels); !ok) {
    return std::unexpected(ok.error().context("accumulator clearing failed"));
  }
  if (auto ok = run_main_pass(ctx, centre); !ok) {
    return std::unexpected(ok.error().context("main pass dispatch failed"));
  }
  if (out_index > 1) return std::unexpected(broken_invariant("an output index is 0 or 1"));
  const gpu::BufferView out = model::float_view(output_[out_index], ctx.frame_length);
  if (auto ok = run_finish_to(ctx, centre, 0, out, centre_floor()); !ok) {
    return std::unexpected(ok.error().context("finish dispatch failed"));
  }
  return {};
}

Result<void> NlmDenoiser::run_main_pass(const LaunchCtx& ctx, uint32_t centre) {
  if (use_separable_) {
    if (use_reference_ && !reference().valid()) {
      return std::unexpected(
          broken_invariant("reference buffer must exist when use_reference is set"));
    }
    // The single-offset road weighs each offset with its entry of the same
    // table the fused window reads.
    const std::vector<float> offsets = build_spatial_offset_lut(
        params_.search_radius, noise_correlation().value_or(0.0f), noise_offset());
    const SeparablePass pass{
        .temporal_radius = params_.temporal_radius,
        .patch_radius = params_.patch_radius,
        .search_radius = params_.search_radius,
        .input = &input(),
        .reference = use_reference_ ? &reference() : nullptr,
        .acc = accumulators(),
        .planes = {.dist_fwd = dist_fwd_,
                   .dist_bwd = dist_bwd_,
                   .hsum_fwd = hsum_fwd_,
                   .hsum_bwd = hsum_bwd_,
                   .weights = weights_},
        .confidence_placeholder = services_.ring().placeholder(),
        .h2_inv_norm = h2_inv_norm(),
        .noise_offset = noise_offset(),
        .spatial_offsets = offsets,
        .pair_input = services_.motion().neighbour_input(),
        .pair_reference = services_.motion().neighbour_reference(),
        .confidence_of = [&](int32_t dt) { return services_.motion().confidence_pair_args(dt); },
        .keep_of = [&](int32_t dt) { return pair_keep(dt); }};
    return run_separable_main_pass(client(), shape(), ctx, window(), kernels_.separable(), pass,
                                   trace());
  }
  // The fused road: the temporal pairs (dt = -r .. -1), then the centre
  // frame's window.
  const gpu::GpuBuffer* guide = nullptr;
  if (use_reference_) {
    if (!reference().valid()) {
      return std::unexpected(
          broken_invariant("reference buffer must exist when use_reference is set"));
    }
    guide = &reference();
  }
  if (params_.temporal_radius > 0) {
    // Neighbours come from the motion-compensated rings when the stream has
    // them (their centre slot holds the centre frame).
    const gpu::GpuBuffer* values = services_.motion().neighbour_input();
    const gpu::GpuBuffer* distances = services_.motion().neighbour_reference();
    const FusedPairPass pass{.kernel = kernels_.windows().pair.current(),
                             .edge_kernel = kernels_.windows().pair_edge,
                             .patch_radius = params_.patch_radius,
                             .search_radius = params_.search_radius,
                             .input = values != nullptr ? values : &input(),
                             .reference = distances != nullptr ? distances : guide,
                             .acc = accumulators(),
                             .h2_inv_norm = h2_inv_norm(),
                             .noise_offset = noise_offset()};
    if (auto ok = run_fused_temporal_pairs(
            client(), shape(), ctx, window(), pass,
            [&](int32_t dt) { return services_.motion().confidence_pair_args(dt); },
            [&](int32_t dt) { return pair_keep(dt); }, trace());
        !ok) {
      return ok;
    }
  }
  return queue_fused_single_window(client(), kernels_.windows().single.current(), shape(), ctx,
                                   params_.patch_radius, params_.search_radius, input(), guide,
                                   accumulators(), centre, h2_inv_norm(), spatial_offset_lut_,
                                   trace());
}

Result<void> NlmDenoiser::run_nlm_spatial_pilot(uint32_t slot, float strength_scale) {
  // The pilot filters the frame with the level measured on that frame alone,
  // never with the stream's last fold: that fold belongs to whichever output
  // frame the stream computed last, which depends on the order frames were
  // asked for, and the guide feeds every later output whose window holds
  // this frame. A guide that is a function of its frame alone is the same
  // after any reseed.
  std::optional<analysis::noise::FoldedLevels> own;
  if (services_.noise().measures()) {
    auto levels = services_.frame_levels(slot);
    if (!levels) return std::unexpected(levels.error().context("pilot noise level readback"));
    own = *levels;
  }
  const LaunchCtx ctx = LaunchCtx::make(shape());
  if (auto ok = zero_accumulators(ctx.frame_length, ctx.pixels); !ok) return ok;
  // The pilot filters with the floor before the rule that zeroes the main
  // pass's offset under this prefilter.
  const std::vector<float> lut =
      build_spatial_offset_lut(params_.search_radius, 0.0f, base_noise_offset_at(own));
  if (auto ok = write_offset_table(lut, pilot_offset_lut_, pilot_offsets_written_); !ok) {
    return std::unexpected(ok.error().context("pilot offset table upload"));
  }
  const float h2 = h2_inv_norm_at(own) / (strength_scale * strength_scale);
  if (auto ok =
          queue_fused_single_window(client(), kernels_.windows().pilot_window().current(), shape(),
                                    ctx, params_.patch_radius, params_.search_radius, input(),
                                    nullptr, accumulators(), slot, h2, pilot_offset_lut_, trace());
      !ok) {
    return ok;
  }
  if (!reference().valid()) {
    return std::unexpected(
        broken_invariant("reference buffer must exist for the nlm spatial pilot"));
  }
  return run_finish_to(ctx, slot, slot, model::float_view(reference(), ctx.ring_length),
                       kernels::nlmeans::kCentreFloor);
}

Result<void> NlmDenoiser::zero_accumulators(uint64_t accum_len, uint64_t weight_len) {
  return queue_zero_accumulators(client(), accum_, weight_sum_, max_weight_, accum_len, weight_len,
                                 trace());
}

Result<void> NlmDenoiser::run_finish_to(const LaunchCtx& ctx, uint32_t center_frame,
                                        uint32_t output_frame, const gpu::BufferView& output,
                                        float floor) {
  return queue_finish(client(), shape(), ctx, input(), output, accumulators(), center_frame,
                      output_frame, params_.self_weight, floor, trace());
}

PairKeep NlmDenoiser::pair_keep(int32_t dt) const {
  const auto r = static_cast<int32_t>(params_.temporal_radius);
  return PairKeep{.fwd = services_.pads(r + dt) ? 0.0f : 1.0f,
                  .bwd = services_.pads(r - dt) ? 0.0f : 1.0f};
}

float NlmDenoiser::centre_floor() const {
  // A lone window (a held picture, a clip of one frame) keeps the fast
  // variant's temporal floor, read from the frame's own levels: its
  // neighbours weigh nothing, and the spatial floor there filtered held
  // photographs, at the strength the call set for a window of frames, 0.06
  // to 1.8 dB below this one in luma ("Held pictures" in
  // docs/benchmarks.md). The hq variant's floor is the spatial one at every
  // radius.
  return nlmeans::centre_floor(params_, h2_inv_norm(), services_.noise().match_levels());
}

}  // namespace lumivex::core::streams::nlmeans
