// One NL-means stream on one GPU client: its services (the frame ring, the
// noise reading, the motion estimation) and, on top of them, its guide
// frames, its main pass and accumulators, the launch order of one output
// frame, the asynchronous read-back, the flush and the reset.
//
// Owns: NlmDenoiser, its services and every device buffer it allocates, for
// its whole life. Depends on: the GPU runtime, the stream services,
// model/nlm_params.hpp, the dispatch and read-back modules and the facade's
// FrameOutput and DenoiserError; never on a Vulkan or CUDA header, never on
// the facade's Denoiser. Thread safety: one thread at a time (the owning
// Denoiser serialises every call); Pending values it returns may be waited on
// elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/motion/stages.hpp"
#include "analysis/noise/model.hpp"
#include "analysis/noise/reading.hpp"
#include "analysis/noise/temporal.hpp"
#include "lumivex/core/denoiser_error.hpp"
#include "lumivex/core/frame/output.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/nlm_params.hpp"
#include "model/ring_view.hpp"
#include "model/ring_window.hpp"
#include "streams/nlmeans/dispatch.hpp"
#include "streams/nlmeans/stream_kernels.hpp"
#include "streams/pending.hpp"
#include "streams/services.hpp"

namespace lumivex::core::streams::nlmeans {

class NlmDenoiser {
 public:
  // One computed output frame: a share of the output buffer and its index.
  struct Submitted {
    gpu::GpuBuffer output;
    uint32_t index = 0;
  };

  // Builds the stream and allocates every buffer it will use. Preconditions
  // (an unrecoverable error when broken; Denoiser::create reports them as
  // ordinary errors first): the record passes model::NlmParams::validate and both
  // sides are at least 3. Refused with an error: weight normalisers that are
  // not finite, and sizes, grids or shared memory the device cannot provide.
  static Result<std::unique_ptr<NlmDenoiser>> with_output_format(
      gpu::GpuClient client, const model::NlmParams& params, uint32_t width, uint32_t height,
      std::optional<core::settings::Depth> output_depth);
  // The same with the kernels in the given forms, for tests and benchmarks
  // that compare them; the call above takes stream_kernel_forms.
  static Result<std::unique_ptr<NlmDenoiser>> with_output_format(
      gpu::GpuClient client, const model::NlmParams& params, uint32_t width, uint32_t height,
      std::optional<core::settings::Depth> output_depth, const kernels::KernelForms& forms);

  NlmDenoiser(const NlmDenoiser&) = delete;
  NlmDenoiser& operator=(const NlmDenoiser&) = delete;
  ~NlmDenoiser();

  // Uploads one frame (the planes of the stream's kind, host wire format) into
  // the next ring slot and queues its per-frame stages. Caller errors (plane
  // count, length, depth) are broken invariants; a failure of a device stage
  // is returned and leaves the stream unusable until reset.
  Result<void> push_frame_wire(std::span<const PlaneView> planes, core::settings::Depth depth);

  // Not ready (nothing) while the window is not full; else one output frame
  // queued with its read-back started.
  Result<std::optional<Pending>> denoise_submit();
  // The same without the read-back.
  Result<std::optional<Submitted>> denoise_submit_gpu();

  // The output of clip frame request.frame: its window (the frames r either
  // side, the clip's first and last frames standing in past its ends) brought
  // into the ring by writing only the frames the ring lacks (none when the
  // window is held, one a step forward or back), then one output frame, its
  // read-back started. What pushing the clip from its first frame gives,
  // bit for bit: every stage reads the frames of the window and the frame
  // before each (streams/services.hpp). Pushes after it start afresh.
  Result<Pending> render(const FrameRequest& request, const FrameSupply& supply);

  // Outputs still owed (min(r, frames pushed)) into the sink, in frame order,
  // each after repeating the newest frame; then the reset.
  Result<void> flush(const std::function<void(FrameOutput)>& sink);
  // One step of the flush: repeat the newest frame, and compute an output
  // once the window is full.
  Result<std::optional<Submitted>> flush_step_gpu();

  // Measures noise and motion for window position p (0 oldest .. 2r newest)
  // and lends the ring; nothing while the window is not full.
  DenoiserResult<std::optional<model::RingView>> ring_view_at(int32_t position) {
    return services_.ring_view_at(position);
  }
  // The motion geometry; an error for a stream without motion compensation.
  Result<const analysis::motion::MotionCtx*> motion_ctx() const { return services_.motion_ctx(); }

  // Back to an empty window; buffers, parameters and the noise reading's
  // folded levels stay.
  void reset_stream_state();

  // Repeats the newest frame into the next slot with its per-frame stages.
  Result<void> duplicate_last_frame() { return services_.duplicate_last_frame(); }

  // Tests and benchmarks, before the first push: measure the quadrant fields
  // too, as an NL4D stream does (their statistics are allocated here).
  Result<void> set_luma_fields(bool on) {
    return services_.noise().set_luma_fields(services_.client(), on);
  }
  // The coherence cut of the cell classes' second pass (none, or 1.0 and
  // above, turns it off).
  void set_flat_texture_cut(std::optional<float> cut) {
    services_.noise().set_flat_texture_cut(cut);
  }

  // Reads the measurements of window position `offset` (r: the centre) back
  // and folds them into the noise reading; a failed read (or a NaN among the
  // device's statistics) is returned and leaves the reading unchanged. Only
  // for streams that measure noise.
  Result<void> update_noise_estimate(int32_t offset) { return services_.update_noise(offset); }
  // The temporal reading of one slot; the empty reading without statistics.
  Result<analysis::noise::TemporalNoiseReading> read_temporal_noise(uint32_t slot) {
    return services_.read_temporal(slot);
  }
  // Per channel the 25th percentile of the slot's block noise levels.
  Result<std::array<float, 3>> read_noise_partials_low(uint32_t slot) {
    return services_.read_block_levels(slot);
  }
  // Folds the frame totals of `slot` (all of noise_results), a valid temporal
  // reading's statistics and the block levels into the noise reading, from
  // which the strength, the offsets and sigma0 follow.
  Result<void> fold_noise_estimate(
      std::span<const float> results, uint32_t slot,
      const std::optional<analysis::noise::TemporalNoiseStats>& temporal,
      const std::array<float, 3>& block_levels) {
    return services_.noise().fold(results, slot, temporal, block_levels);
  }

  // Records every kernel the stream queues from now on (none to stop).
  void set_launch_trace(model::LaunchTrace* trace) { services_.set_launch_trace(trace); }

  // The kernels compiled when the stream was built, and the form its search
  // windows run in now (see stream_kernels.hpp).
  const StreamKernels& kernels() const { return kernels_; }
  // Benchmarks and tests: start compiling the written-out search windows
  // whatever the device; wait for them and run them from the next frame on;
  // or keep the loop forms for good.
  void start_unrolled_windows() { kernels_.start_unrolled(client()); }
  void settle_window_forms() { kernels_.settle(window().frames_total); }
  void keep_loop_windows() { kernels_.keep_loop(); }

  const model::NlmParams& params() const { return params_; }
  gpu::GpuClient& client() { return services_.client(); }
  const streams::StreamServices& services() const { return services_; }
  const model::FrameShape& shape() const { return services_.shape(); }
  std::optional<core::settings::Depth> output_depth() const { return output_depth_; }
  const model::RingWindow& window() const { return services_.window(); }
  uint64_t frame_count() const { return window().frame_count; }
  uint64_t window_fill() const { return window().window_fill; }
  uint64_t frames_total() const { return window().frames_total; }
  uint64_t output_toggle() const { return output_toggle_; }
  // The filtering strength's weight normaliser and the noise offsets of the
  // main pass and of the pilot, from the noise reading's last fold (from the
  // parameters before the first). The two offsets are equal under every
  // prefilter: guide distances hold up to the input's noise.
  float h2_inv_norm() const;
  float noise_offset() const;
  // Whether every neighbour of the full window pads it (a held picture, a
  // clip of one frame): the output frame then filters at a window of one
  // frame's strength (NlmParams::lone_strength, the hq variant's).
  bool lone_window() const;
  float base_noise_offset() const;
  float sigma0() const { return services_.noise().sigma0(); }
  std::optional<float> noise_correlation() const { return services_.noise().correlation(); }
  const analysis::noise::NoiseModel& noise_model() const { return services_.noise().model(); }
  bool use_separable() const { return use_separable_; }
  bool use_reference() const { return use_reference_; }
  const gpu::GpuBuffer& input() const { return services_.ring().frames(); }
  const gpu::GpuBuffer& reference() const { return services_.ring().guide(); }
  const gpu::GpuBuffer& output(uint32_t index) const { return output_[index & 1]; }
  const analysis::motion::MotionStages& motion() const { return services_.motion(); }

 private:
  NlmDenoiser(gpu::GpuClient client, const model::NlmParams& params, uint32_t width,
              uint32_t height, std::optional<core::settings::Depth> output_depth,
              const kernels::KernelForms& forms);

  Result<void> allocate();
  Result<void> prepare_kernels();
  model::LaunchTrace* trace() const { return services_.trace(); }

  // h2_inv_norm() and base_noise_offset() from the given levels (from the
  // parameters without any).
  float h2_inv_norm_at(const std::optional<analysis::noise::FoldedLevels>& levels) const;
  float h2_inv_norm_at(const std::optional<analysis::noise::FoldedLevels>& levels,
                       float strength) const;
  float base_noise_offset_at(const std::optional<analysis::noise::FoldedLevels>& levels) const;

  // The guide frame of a slot, by the prefilter (upload.cpp).
  Result<void> build_guide_for_slot(uint32_t slot);

  // One output frame (submit.cpp).
  Result<void> run_denoise_kernels(uint32_t out_index);
  Result<void> run_main_pass(const LaunchCtx& ctx, uint32_t centre);
  Result<void> run_nlm_spatial_pilot(uint32_t slot, float strength_scale);
  Result<void> zero_accumulators(uint64_t accum_len, uint64_t weight_len);
  Result<void> run_finish_to(const LaunchCtx& ctx, uint32_t center_frame, uint32_t output_frame,
                             const gpu::BufferView& output, float floor);
  // Which partners of the main pass's pair dt < 0 count: not a repeat that
  // pads the clip's end.
  PairKeep pair_keep(int32_t dt) const;
  // The least weight of the centre pixel in this output frame's finish.
  float centre_floor() const;
  Result<void> replace_offset_lut();
  // Writes an offset table into its buffer when it differs from the one
  // there; the buffer is made on first use.
  Result<void> write_offset_table(const std::vector<float>& lut, gpu::GpuBuffer& buffer,
                                  std::vector<float>& written);
  Accumulators accumulators() const {
    return {.accum = accum_, .weight_sum = weight_sum_, .max_weight = max_weight_};
  }

  streams::StreamServices services_;
  model::NlmParams params_;
  std::optional<core::settings::Depth> output_depth_;

  // Device buffers of the main pass. Frames are px pixel vectors of N floats.
  gpu::GpuBuffer accum_;               // 1 frame: weighted sum of values
  gpu::GpuBuffer weight_sum_;          // px floats: sum of weights
  gpu::GpuBuffer max_weight_;          // px floats: largest weight met
  gpu::GpuBuffer weights_;             // px floats: separable weight plane
  gpu::GpuBuffer dist_fwd_;            // px floats: separable distance plane (forward or single)
  gpu::GpuBuffer dist_bwd_;            // px floats: separable distance plane (backward)
  gpu::GpuBuffer hsum_fwd_;            // px floats: separable horizontal sums (forward or single)
  gpu::GpuBuffer hsum_bwd_;            // px floats: separable horizontal sums (backward)
  gpu::GpuBuffer output_[2];           // 1 frame each: finished frames, alternating
  gpu::GpuBuffer wire_[2];             // ceil(px x C / k) u32 words each (wire output only)
  gpu::GpuBuffer spatial_offset_lut_;  // (2S + 1)^2 floats: per-offset noise offsets
  gpu::GpuBuffer pilot_offset_lut_;    // (2S + 1)^2 floats: the spatial pilot's offsets

  // Host state.
  uint64_t output_toggle_ = 0;
  // The last frame of the clip a keyed window was held for (render).
  uint64_t rendered_last_ = 0;
  // The strength and the pilot's noise offset before the first fold.
  float initial_h2_inv_norm_ = 0.0f;
  float initial_base_noise_offset_ = 0.0f;
  bool use_separable_ = false;
  bool use_reference_ = false;
  // The offset tables as last written to their buffers.
  std::vector<float> spatial_offsets_written_;
  std::vector<float> pilot_offsets_written_;
  FrameOutput flush_output_;
  StreamKernels kernels_;
};

}  // namespace lumivex::core::streams::nlmeans
