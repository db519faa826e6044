// How a stream's sizes meet the device: whether its buffers are bound as
// storage buffers or reached by device address, and the refusal of a stream
// that no form serves, in words a user can act on.
//
// A stream binds its buffers while its largest binding fits the device's
// storage-buffer range. Past it, its client reaches every buffer by device
// address, where the device offers that, up to the largest view it reaches
// so; the results are the same, only slower on the CPU adapter, so a stream
// takes that form only when it must. What neither form reaches, and what a
// 32-bit element index cannot address, is refused: the message names the
// clip (or the planes) and the buffer, counts the values per pixel in words
// and says what to change.
//
// Owns: StreamFrames, StreamBuffer, BufferReach, buffer_reach,
// reach_stream_buffers, size_refusal, allocation_refusal. Depends on: the runtime's client and
// value types, the public stream settings. Thread safety: pure functions;
// reach_stream_buffers changes the client it is given.
#pragma once

#include <cstdint>
#include <string>

#include "lumivex/core/stream_settings.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::core::streams {

// The frames of one stream, as its messages name them.
struct StreamFrames {
  uint32_t width = 0;
  uint32_t height = 0;
  core::settings::StreamKind kind = core::settings::StreamKind::Luma;
  uint32_t temporal_radius = 0;
};

// One buffer of a stream: what it holds and its size.
struct StreamBuffer {
  const char* what = "";  // "frame ring", "accumulators", ...
  uint32_t frames = 0;    // frames it holds, for the message
  uint32_t lanes = 1;     // values per pixel
  uint64_t bytes = 0;
};

enum class BufferReach : uint8_t { Bound, ByAddress };

// The form that reaches `largest`, the stream's largest binding, on the
// device, or the refusal when neither does.
Result<BufferReach> buffer_reach(const gpu::DeviceProps& props, const StreamFrames& frames,
                                 const StreamBuffer& largest);

// Puts the client in the form buffer_reach chooses, before the stream
// prepares its kernels. A client already reaching buffers by address stays
// so (an NL4D stream's services share its client).
Result<void> reach_stream_buffers(gpu::GpuClient& client, const StreamFrames& frames,
                                  const StreamBuffer& largest);

// The refusal of a stream whose buffers the device could not allocate: the
// stream, the frames it keeps, the device's answer and, after it, what to
// change.
Error allocation_refusal(const StreamFrames& frames, const char* stream, const Error& cause);

// The refusal of a stream whose `buffer` needs more than `limit` says:
// "<the frames> need <need> for the <what> of <frames> frames with <lanes>
// per pixel, more than <limit>; use <what to change>".
Error size_refusal(const StreamFrames& frames, const StreamBuffer& buffer, const std::string& need,
                   const std::string& limit);

}  // namespace lumivex::core::streams
