// One NL4D stream on one GPU client: its services (the frame ring, the noise
// reading and the motion estimation, streams/services.hpp), and on top of
// them the collaborative filter's fixed-point accumulators per ring slot, two
// output frames, constant tables and the regularised motion fields. Every
// pushed frame becomes the reference of one collaborative pass over its
// window, and each frame is handed out 2r pushes after it arrived, once every
// pass that feeds it has run.
//
// Owns: Nl4dDenoiser, its services and every device buffer it allocates, for
// its whole life. Depends on: the stream services (ring, noise, motion, ring
// view), the read-back both streams share, the collaborative kernels and
// host tables, the regulariser and the NL4D parameters, geometry, flags,
// schedule and strength map; never on the NL-means stream, the facade's
// Denoiser or a Vulkan or CUDA header. Thread safety: one thread
// at a time (the owning Denoiser serialises every call); the Pending values
// it returns may be waited on elsewhere. It starts no thread and takes no
// lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "analysis/motion/regularise.hpp"
#include "kernels/collab/fused/collab_fused.hpp"
#include "lumivex/core/frame/output.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/nl4d_params.hpp"
#include "model/ring_view.hpp"
#include "streams/nl4d/flags.hpp"
#include "streams/nl4d/geometry.hpp"
#include "streams/nl4d/pass_tables.hpp"
#include "streams/nl4d/records.hpp"
#include "streams/nl4d/schedule.hpp"
#include "streams/pending.hpp"
#include "streams/services.hpp"

namespace lumivex::core::streams::nl4d {

class Nl4dDenoiser {
 public:
  // One normalised frame: a share of the output buffer and its index.
  struct Normalised {
    gpu::GpuBuffer output;
    uint32_t index = 0;
  };

  // Validates the parameters and the frame size, builds the services,
  // allocates every buffer and compiles every kernel the stream launches, so
  // what the device refuses is refused here. A refusal is a message.
  static Result<std::unique_ptr<Nl4dDenoiser>> with_output_format(
      gpu::GpuClient client, const model::Nl4dParams& params, uint32_t width, uint32_t height,
      std::optional<core::settings::Depth> output_depth);
  // The same with the kernels in the given forms, for tests and benchmarks
  // that compare them; the call above takes stream_kernel_forms. `layout`
  // replaces the accumulators' layout the stream would choose
  // (streams/nl4d/accumulators.hpp), for tests that compare layouts: a
  // 32-bit one where the stream's bound asks for the wide one leaves right
  // frames only while the clip's sums stay within 32 bits.
  static Result<std::unique_ptr<Nl4dDenoiser>> with_output_format(
      gpu::GpuClient client, const model::Nl4dParams& params, uint32_t width, uint32_t height,
      std::optional<core::settings::Depth> output_depth, const kernels::KernelForms& forms,
      std::optional<kernels::collab::AccumLayout> layout = std::nullopt);

  Nl4dDenoiser(const Nl4dDenoiser&) = delete;
  Nl4dDenoiser& operator=(const Nl4dDenoiser&) = delete;
  ~Nl4dDenoiser();

  // Uploads one frame into the ring with its per-frame stages.
  Result<void> push_frame_wire(std::span<const PlaneView> planes, core::settings::Depth depth);

  // After an ordinary push: the passes the schedule asks for, then the
  // frame that became due, normalised with its read-back started; nothing
  // while no frame is due. Any failure is returned and leaves the stream to
  // be poisoned by its owner.
  Result<std::optional<streams::Pending>> denoise_submit();

  // Runs the passes still owed and hands every frame still waiting to the
  // sink, oldest first, then resets the stream. A failure leaves the stream
  // as it is.
  Result<void> flush(const std::function<void(FrameOutput)>& sink);

  // Back to an empty stream; buffers stay.
  void reset_stream();

  // The output of clip frame request.frame (Backend::render): the passes
  // its output holds that its sums do not hold yet, each over the window an
  // ascending run gives it, the ring moving one frame at a time between
  // them; then the frame normalised, its read-back started. Each ring slot's sums are
  // kept with the set of passes they hold, so a step back or forward costs
  // one push and one pass, and a frame completed before it is asked for
  // costs its read-back. Sums that a pass would spoil (it is already in
  // them, or it is not in their frame's output) are handed to `finished`
  // first when they are complete and not yet asked for, as are complete
  // sums the ring lets go of.
  Result<streams::Pending> render(const FrameRequest& request, const FrameSupply& supply,
                                  const FinishedSink& finished);

  // The services' noise and motion analysis of window position p.
  Result<model::RingView> ring_view_at(uint32_t position);
  // Slot `slot` of the accumulators into the next output buffer.
  Result<Normalised> normalise_region(uint32_t slot);
  // One collaborative pass over the window of `view`.
  Result<void> run_pass(const model::RingView& view, ZeroMode zero);
  // The noise, curve and strength map a pass would take from the services'
  // noise model as it stands (benchmarks read what the kernel receives).
  Result<PassTables> next_pass_tables() const;

  // Names every launch of the stream, the services' included, in `trace`
  // (nullptr: none), for tests and profilers.
  void set_launch_trace(model::LaunchTrace* trace);

  // The facade's first priming push marks the window.
  void set_skip_priming() { skip_priming_ = true; }

  uint64_t passes() const { return passes_; }
  bool skip_priming() const { return skip_priming_; }
  uint64_t out_toggle() const { return out_toggle_; }
  const Nl4dGeometry& geometry() const { return geometry_; }
  const NoiseMapFlags& flags() const { return flags_; }
  float accum_scale() const { return accum_scale_; }
  // The forms of the stream's kernels (its services').
  const kernels::KernelForms& forms() const { return services_.forms(); }
  // The record of every kernel the stream launches, as it compiled them.
  const Nl4dKernelSet& kernels() const { return kernels_; }
  bool regularises() const { return regulariser_.active(); }
  streams::StreamServices& services() { return services_; }
  const streams::StreamServices& services() const { return services_; }
  const gpu::GpuBuffer& accum() const { return accum_; }
  const gpu::GpuBuffer& wsum() const { return wsum_; }
  // The regularised motion and confidence fields of the last pass; invalid
  // without regularisation.
  const gpu::GpuBuffer& field_mv() const { return regulariser_.mv_field(); }
  const gpu::GpuBuffer& field_confidence() const { return regulariser_.confidence(); }

 private:
  Nl4dDenoiser(gpu::GpuClient client, const model::Nl4dParams& params, const Nl4dGeometry& geometry,
               std::optional<core::settings::Depth> output_depth,
               const kernels::KernelForms& forms);

  Result<void> allocate();
  Result<void> prepare_kernels();
  gpu::GpuClient& client() { return services_.client(); }
  model::LaunchTrace* trace() const { return services_.trace(); }
  // Normalises window position `position`'s slot and starts its read-back.
  Result<streams::Pending> read_back_slot(uint32_t slot);
  // The same, waited for.
  Result<FrameOutput> finish_slot(uint32_t slot);
  // Clears one accumulator slot.
  Result<void> zero_slot(uint32_t slot);

  // What the accumulators of one ring slot hold while frames are served by
  // number: the frame, the passes added into it (bit c - frame + 2r for pass
  // c), whether one of them is not its output's (a pass added twice, or one
  // after its output was due) and whether it was handed out.
  struct KeptSums {
    std::optional<int64_t> frame;
    uint64_t passes = 0;
    bool spoiled = false;
    bool served = false;
  };
  // The slot whose kept sums are those of frame m, in the ring now.
  std::optional<uint32_t> kept_slot(int64_t m) const;
  // Whether a slot's sums are exactly its frame's output, not yet handed out.
  bool complete(uint32_t slot, int64_t last) const;
  // Hands a slot's sums to `finished` when they are complete.
  Result<void> hand_over(uint32_t slot, int64_t last, const FinishedSink& finished);
  // A slot's sums set aside on the host and put back, bit for bit, around a
  // pass that must not add into them.
  Result<void> set_aside(uint32_t slot);
  Result<void> put_back(uint32_t slot);
  // The views of one slot's sums.
  gpu::BufferView accum_slot(uint32_t slot) const;
  gpu::BufferView wsum_slot(uint32_t slot) const;

  model::Nl4dParams params_;
  streams::StreamServices services_;
  Nl4dGeometry geometry_;
  NoiseMapFlags flags_;
  std::optional<core::settings::Depth> output_depth_;

  // Device buffers, allocated once. Slot s of the accumulators holds the
  // frame of ring slot s.
  gpu::GpuBuffer group_weight_;  // refs_x x refs_y f32: one weight per reference patch
  gpu::GpuBuffer sigma_;         // stored_ch f32: noise per lane, replaced by every pass
  gpu::GpuBuffer dct_profile_;   // 8 f32: DCT noise profile
  gpu::GpuBuffer kaiser_;        // 8 f32: aggregation window
  gpu::GpuBuffer strength_map_;  // map_cols x map_rows f32, all 1: the uniform map
  // Fixed-point sums (kernels/collab/aggregate.hpp), by the geometry's
  // layout: pair, accum (2r + 1) x pixels x stored_ch i32 values and wsum
  // (2r + 1) x pixels i32 weights; packed, wsum (2r + 1) x pixels u64 words
  // (weight, channel 0's value) and accum (2r + 1) x pixels x (stored_ch - 1)
  // i32 values (4 bytes, unread, for one channel).
  gpu::GpuBuffer accum_;
  gpu::GpuBuffer wsum_;
  gpu::GpuBuffer output_[2];  // pixels x stored_ch f32 each: normalised frames
  gpu::GpuBuffer wire_[2];    // packed output words (wire output only)
  // The regularised motion fields (field_lambda > 0 only).
  analysis::motion::FieldRegulariser regulariser_;

  // Host state.
  std::array<float, 8> dct_levels_{};
  float accum_scale_ = 0.0f;
  // Made when the kernels are prepared; every launch takes its record here.
  Nl4dKernelSet kernels_{};
  uint64_t passes_ = 0;  // passes since construction or the last reset
  uint64_t out_toggle_ = 0;
  bool skip_priming_ = false;
  FrameOutput flush_output_;
  // Serving frames by number (render): per ring slot, and the clip and the
  // request before.
  std::vector<KeptSums> kept_;
  uint64_t rendered_last_ = 0;
  std::optional<int64_t> previous_request_;
  // One slot's sums set aside (set_aside); their storage is kept for reuse.
  std::vector<std::byte> aside_accum_;
  std::vector<std::byte> aside_wsum_;
};

}  // namespace lumivex::core::streams::nl4d
