// The motion and confidence stages of one NL-means stream: the luma pyramids
// and adjacent-pair analysis of every frame that enters the ring, and, for
// every output frame, the motion estimate and warp of each neighbour (which
// also writes the confidence fields) or the own-grid confidence of each
// neighbour; then the confidence arguments of each pair of the main pass.
//
// Owns: MotionStages, with the stream's motion layout, motion buffers and
// motion kernels for its life, and shares of the stream's rings. Depends on:
// the GPU runtime, the motion passes, buffers and kernel set,
// model/ring_window.hpp (slot arithmetic) and pair_confidence.hpp; never on
// the stream itself. Thread safety: used by the thread that drives its stream,
// one at a time; every launch goes to the given launcher in submission order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/motion/analyse.hpp"
#include "analysis/motion/buffers.hpp"
#include "analysis/motion/kernel_set.hpp"
#include "analysis/motion/pair_confidence.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"
#include "model/ring_window.hpp"
#include "model/service_params.hpp"

namespace lumivex::core::analysis::motion {

// The stream's rings the stages read, shared with the stream.
struct StreamRings {
  model::FrameShape shape;
  gpu::GpuBuffer input;        // the frame ring
  gpu::GpuBuffer reference;    // the guide ring; invalid without one
  gpu::GpuBuffer placeholder;  // one float, bound where no confidence is written
};

class MotionStages {
 public:
  // A stream without motion buffers: every stage does nothing.
  MotionStages() = default;

  // The stages over given buffers, with every kernel they launch described
  // (the block matching in `form`); neighbours lie up to `chain_reach` frames
  // either way (r when the window's centre is its middle frame, 2r when it
  // may sit at either end), which is also how far chains reach and, with
  // Auto, whether the stream chains.
  static Result<MotionStages> assemble(const model::ServiceParams& params, MotionLayout layout,
                                       MotionBuffers buffers, StreamRings rings,
                                       uint32_t chain_reach,
                                       kernels::DeviceForm form = kernels::DeviceForm::Direct);
  // Allocates the buffers the parameters imply for the rings' shape; the
  // block matching in `form` (the stream's forms).
  static Result<MotionStages> create(gpu::GpuClient& client, const model::ServiceParams& params,
                                     StreamRings rings, uint64_t alignment, uint32_t chain_reach,
                                     kernels::DeviceForm form);

  const MotionLayout& layout() const { return layout_; }
  const MotionBuffers& buffers() const { return buffers_; }
  const MotionKernelSet& kernels() const { return kernels_; }

  // The descriptions of every kernel the stages launch, so the stream
  // compiles them with its other kernels when it is built; then
  // prepare_kernels takes their compiled forms, and no frame builds a
  // description or looks one up.
  std::vector<gpu::KernelSpec> kernel_specs() const { return kernels_.specs(); }
  Result<void> prepare_kernels(gpu::GpuClient& client) { return kernels_.prepare(client); }

  // Per frame written into ring slot `slot`, `frame` frames after the last
  // reset (repeats included). Pyramids of the slot (the input's and the
  // guide's, or the one-level confidence pyramid):
  Result<void> build_pyramids_for_slot(kernels::motion::MotionLauncher& launcher,
                                       uint32_t slot) const;
  Result<void> build_confidence_pyramid_for_slot(kernels::motion::MotionLauncher& launcher,
                                                 uint32_t slot) const;
  // With chaining, the pair (frame - 1, frame) into pair slot frame mod 2r;
  // nothing for frame 0.
  Result<void> analyse_adjacent_pair(kernels::motion::MotionLauncher& launcher, uint64_t frame,
                                     uint32_t slot) const;
  // With chaining, the pair slot of a frame that repeats its predecessor
  // becomes zero motion.
  Result<void> zero_adjacent_pair(kernels::motion::MotionLauncher& launcher, uint64_t frame) const;

  // Per output frame of a full window, with `sigma` the stream's current
  // noise level of channel 0. Motion of neighbour d of the frame at window
  // position `pos` into field k; returns the neighbour's ring slot.
  Result<uint32_t> run_motion_estimate(kernels::motion::MotionLauncher& launcher,
                                       const model::RingWindow& window, float sigma, int32_t pos,
                                       int32_t d, uint32_t k) const;
  // Whether the main pass counts the neighbour at a window position: a
  // stream whose main pass weighs a neighbour by 0 (a repeat padding the
  // clip) says so, and the stages leave that neighbour's field, confidence
  // and compensated frame as they were (finite values, which a weight of 0
  // cancels exactly). Empty: every neighbour counts.
  using Counted = std::function<bool(int32_t position)>;
  // With motion compensation: the centre copies, then each counted
  // neighbour's estimate and warps, d = -r .. -1, 1 .. r. Nothing otherwise.
  Result<void> run_motion_stage(kernels::motion::MotionLauncher& launcher,
                                const model::RingWindow& window, float sigma,
                                const Counted& counted = {}) const;
  // With the own confidence grid: each counted neighbour's confidence field.
  Result<void> run_confidence_stage(kernels::motion::MotionLauncher& launcher,
                                    const model::RingWindow& window, float sigma,
                                    const Counted& counted = {}) const;

  // The confidence arguments of the main pass's pair dt < 0: fields r + dt
  // (the earlier neighbour) and r - dt - 1 (the later one), or the
  // placeholder without confidence.
  PairConfidence confidence_pair_args(int32_t dt) const;

  // The rings the main pass reads neighbours from (dt < 0): the compensated
  // ones with motion compensation, else null (the stream's own rings).
  const gpu::GpuBuffer* neighbour_input() const;
  const gpu::GpuBuffer* neighbour_reference() const;

 private:
  MatchThresholds motion_thresholds(float sigma) const;

  MotionLayout layout_;
  MotionBuffers buffers_;
  MotionKernelSet kernels_;
  StreamRings rings_;
  float thsad_scale_ = 1.0f;
  bool write_confidence_ = false;
};

}  // namespace lumivex::core::analysis::motion
