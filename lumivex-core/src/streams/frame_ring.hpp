// The frame ring of a stream: 2r + 1 device frames of pixel vectors, the
// guide ring beside it when the stream keeps guide frames, the counters of
// where the window stands, and the way frames get in: a pushed frame's planes
// uploaded and unpacked into the next slot, or the newest frame copied into it.
//
// Owns: FrameRing with its device buffers (the rings, the upload buffer and a
// placeholder bound where a buffer is absent), for its life; unpack_record
// and copy_requests. Depends on: the GPU runtime, the frame kernels (copy,
// unpack), model/ (frame shape, ring window, stream settings) and
// streams/kernel_requests.hpp. Thread safety: used by the thread that drives
// its stream; every launch goes to the given client in submission order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kernels/common/gpu_unpack_wire.hpp"
#include "lumivex/core/frame/output.hpp"
#include "lumivex/core/stream_settings.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"
#include "model/ring_window.hpp"
#include "streams/kernel_requests.hpp"

namespace lumivex::core::streams {

using core::settings::Depth;
using model::FrameShape;
using model::LaunchTrace;
using model::RingWindow;

// The record of gpu_unpack_wire for a pushed frame of the shape at `depth`.
Result<kernels::GpuUnpackWireInfo> unpack_record(const FrameShape& shape, Depth depth);

// The descriptions of the frame copies of a ring of this shape: within one
// ring (whose bindings alias) and between two.
Result<std::vector<KernelRequest>> copy_requests(const FrameShape& shape);

class FrameRing {
 public:
  FrameRing() = default;

  // The ring of `shape`, the guide ring too when `guide`, and the
  // placeholder. A failed allocation names the buffer.
  static Result<FrameRing> allocate(gpu::GpuClient& client, const FrameShape& shape, bool guide);

  const FrameShape& shape() const { return shape_; }
  // slots x pixels x lanes floats: pixel (x, y) of slot s at float
  // ((s x h + y) x w + x) x lanes.
  const gpu::GpuBuffer& frames() const { return frames_; }
  // The same layout; invalid without guide frames.
  const gpu::GpuBuffer& guide() const { return guide_; }
  // 4 bytes.
  const gpu::GpuBuffer& placeholder() const { return placeholder_; }
  RingWindow& window() { return window_; }
  const RingWindow& window() const { return window_; }

  // The planes of one frame in host wire format, their count and sizes
  // checked against the shape, into `slot`. The window's counters do not
  // move.
  Result<void> upload(gpu::GpuClient& client, std::span<const PlaneView> planes, Depth depth,
                      uint32_t slot, LaunchTrace* trace);

  // One frame from slot src_slot of `src` (holding src_slots frames) into
  // slot dst_slot of `dst`, a buffer of this ring's size.
  Result<void> copy_frame(gpu::GpuClient& client, const gpu::GpuBuffer& dst, uint32_t dst_slot,
                          const gpu::GpuBuffer& src, uint32_t src_slot, uint32_t src_slots,
                          LaunchTrace* trace) const;

 private:
  FrameShape shape_;
  gpu::GpuBuffer frames_;
  gpu::GpuBuffer guide_;
  gpu::GpuBuffer placeholder_;
  gpu::GpuBuffer upload_;  // the wire words of one pushed frame
  std::vector<std::byte> staging_;
  RingWindow window_;
};

}  // namespace lumivex::core::streams
