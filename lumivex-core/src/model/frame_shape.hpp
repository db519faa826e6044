// The shape of a stream's frames and what every launch of its passes reports:
// the sizes the launches derive from, the trace of kernel names a test or a
// profiler reads, and float views of device buffers. Shared by the NL-means
// and NL4D streams and the noise and motion services they drive.
//
// Owns: LaunchTrace, FrameShape, float_view, launched, slot_offset and
// index32.
// Depends on: the GPU runtime's buffer handle and the engine's invariant
// error. Thread safety: values; a LaunchTrace belongs to the thread that
// drives its stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lumivex/checked_size.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::core::model {

// Names of the kernels a stream queued, in order. Tests install one to check
// the launch order of a frame against the intended sequence; a profiler also
// sets an observer, called after each launch is queued (to wait for it and
// time it).
class LaunchTrace {
 public:
  void note(std::string_view kernel) {
    names_.emplace_back(kernel);
    if (observer_) observer_(kernel);
  }
  const std::vector<std::string>& names() const { return names_; }
  void clear() { names_.clear(); }
  void set_observer(std::function<void(std::string_view)> observer) {
    observer_ = std::move(observer);
  }

 private:
  std::vector<std::string> names_;
  std::function<void(std::string_view)> observer_;
};

// The sizes every launch of a stream derives from.
struct FrameShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 1;  // C: 1, 2 or 3
  uint32_t lanes = 1;     // N: stored floats per pixel, 1, 2 or 4
  uint32_t slots = 1;     // ring slots, 2r + 1

  uint64_t pixels() const { return uint64_t{width} * height; }
  uint64_t frame_floats() const { return pixels() * lanes; }
  uint64_t ring_floats() const { return frame_floats() * slots; }
};

// `count` floats of `buffer` from float `first`.
gpu::BufferView float_view(const gpu::GpuBuffer& buffer, uint64_t count, uint64_t first = 0);

// The first element of ring slot `slot`, `per_slot` elements each, as the
// 32-bit offset a kernel takes. Stream creation refuses rings whose elements
// 32 bits cannot number, so an offset past them is a broken invariant: the
// frame fails with it instead of reading another slot through a wrapped one.
Result<uint32_t> slot_offset(uint64_t slot, uint64_t per_slot);

// `value`, a length or an offset a kernel takes as 32 bits, formed in a
// checked size. Past 32 bits it is a broken invariant for the same reason:
// `what` names it in the message.
Result<uint32_t> index32(CheckedSize value, std::string_view what);

// A queued launch of `kernel` as the stream reports it: the runtime's error,
// or success noted in the trace when there is one.
Result<void> launched(gpu::GpuResult<void> result, std::string_view kernel, LaunchTrace* trace);

}  // namespace lumivex::core::model
