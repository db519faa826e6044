// Read-back of one finished output frame, shared by the NL-means and NL4D
// streams: the optional pack into wire words on the device, the deferred
// read, the conversion into a FrameOutput, and the form in which the facade
// holds a submitted frame.
//
// Owns: Pending, pack_info, queue_pack_wire, start_readback, empty_output,
// unpack_into, submitted_frame and pending_frame. Depends on: the GPU runtime, the public
// back-end interface (PendingFrame), model/nlm_params.hpp (core::settings::Depth),
// model/frame_shape.hpp, frame/output.hpp and the pack kernel; never on a
// stream or the facade. Thread safety: a Pending may be moved to
// and waited on by any one thread; it holds its own shares of the read and the
// target buffer, so it outlives the stream that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kernels/common/gpu_pack_wire.hpp"
#include "lumivex/core/frame/output.hpp"
#include "lumivex/core/streams/backend.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"
#include "model/nlm_params.hpp"

namespace lumivex::core::streams {

// The record of gpu_pack_wire for one output frame of px x C samples.
Result<kernels::GpuPackWireInfo> pack_info(uint64_t pixels, uint32_t channels,
                                           core::settings::Depth depth);

// gpu_pack_wire of one output frame into its wire words.
Result<void> queue_pack_wire(gpu::GpuClient& client, const gpu::GpuBuffer& output,
                             const gpu::GpuBuffer& wire, uint32_t channels, uint32_t stored_ch,
                             uint64_t pixels, core::settings::Depth depth,
                             model::LaunchTrace* trace);

// One output frame whose read is in flight. Dropping it un-waited abandons the
// read: nothing waits and nothing is reported.
class Pending {
 public:
  Pending(gpu::ReadFuture read, gpu::GpuBuffer target, uint64_t pixels, uint32_t channels,
          uint32_t stored_ch, std::optional<core::settings::Depth> output_depth);
  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) noexcept = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Blocks until the frame is on the host.
  Result<FrameOutput> wait() &&;
  // The same into the caller's frame, reusing its storage when it already has
  // the right variant. On failure the frame is unchanged.
  Result<void> wait_into(FrameOutput& out) &&;

  uint64_t pixels() const { return pixels_; }
  uint32_t channels() const { return channels_; }
  uint32_t stored_ch() const { return stored_ch_; }
  std::optional<core::settings::Depth> output_depth() const { return output_depth_; }

 private:
  gpu::ReadFuture read_;
  gpu::GpuBuffer target_;  // kept alive until the read is collected
  uint64_t pixels_;
  uint32_t channels_;
  uint32_t stored_ch_;
  std::optional<core::settings::Depth> output_depth_;
};

// Queues the pack into `wire` (wire output) and the read of the target: the
// wire buffer with a depth, the output frame itself without. The read is
// issued now; submission order on the client makes it see every kernel queued
// for the frame. `wire` must be given exactly when `output_depth` is.
Result<Pending> start_readback(gpu::GpuClient& client, const gpu::GpuBuffer& output,
                               const gpu::GpuBuffer* wire, uint32_t channels, uint32_t stored_ch,
                               uint64_t pixels, std::optional<core::settings::Depth> output_depth,
                               model::LaunchTrace* trace = nullptr);

// An empty frame with room for px x C samples: wire bytes at a depth, floats
// without one.
FrameOutput empty_output(uint64_t pixels, uint32_t channels,
                         std::optional<core::settings::Depth> output_depth);

// Converts the bytes of a finished read into `out`. A read shorter than the
// frame it must hold is an error and leaves `out` unchanged.
Result<void> unpack_into(std::span<const std::byte> bytes, uint64_t pixels, uint32_t channels,
                         uint32_t stored_ch, std::optional<core::settings::Depth> output_depth,
                         FrameOutput& out);

// A stream's submission as the facade holds it: none, or the read-back in
// flight behind the facade's interface.
Result<std::optional<PendingPtr>> submitted_frame(Result<std::optional<Pending>> submitted);
// One read-back in flight behind the facade's interface.
Result<PendingPtr> pending_frame(Result<Pending> pending);

}  // namespace lumivex::core::streams
