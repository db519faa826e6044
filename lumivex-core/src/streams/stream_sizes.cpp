#include "streams/stream_sizes.hpp"

#include <fmt/format.h>

#include "lumivex/core/setup/memory_shortage.hpp"

namespace lumivex::core::streams {
namespace {

// Luma and fused streams carry the clip's own size; a chroma stream knows
// only its planes.
std::string frames_text(const StreamFrames& f) {
  if (f.kind == core::settings::StreamKind::Chroma) {
    return fmt::format("the clip's chroma planes of {}x{} need", f.width, f.height);
  }
  return fmt::format("a clip of {}x{} needs", f.width, f.height);
}

std::string lanes_text(uint32_t lanes) {
  switch (lanes) {
    case 1:
      return "one value per pixel";
    case 2:
      return "two values per pixel";
    case 4:
      return "four values per pixel";
    default:
      return fmt::format("{} values per pixel", lanes);
  }
}

// What a user can change that shrinks the buffer: fewer frames in the window,
// or the fused stream's four values per pixel split into a luma stream of one
// and a chroma stream of two.
std::string advice(const StreamFrames& f) {
  std::string out;
  if (f.temporal_radius > 0) out = "a lower temporal_radius or a faster preset";
  if (f.kind == core::settings::StreamKind::Fused) {
    if (!out.empty()) out += ", or ";
    out += "channel_mode=\"lumachroma\" instead of \"yuv\"";
  }
  if (out.empty()) out = "a smaller clip";
  return out;
}

}  // namespace

Error size_refusal(const StreamFrames& frames, const StreamBuffer& buffer, const std::string& need,
                   const std::string& limit) {
  const std::string held = buffer.frames == 0   ? std::string()
                           : buffer.frames == 1 ? std::string(" of one frame")
                                                : fmt::format(" of {} frames", buffer.frames);
  return Error(fmt::format("{} {} for the {}{} with {}, more than {}; use {}", frames_text(frames),
                           need, buffer.what, held, lanes_text(buffer.lanes), limit,
                           advice(frames)));
}

Error allocation_refusal(const StreamFrames& frames, const char* stream, const Error& cause) {
  const uint32_t kept = 2 * frames.temporal_radius + 1;
  // A host allocation that failed (the process's own memory, under a limit
  // or on a full machine) is not the device's to give: say which ran out,
  // and that more memory for the process helps as much as a smaller stream.
  const bool host = memory_shortage(cause) == MemoryShortage::Host;
  return Error(fmt::format(
      "{} more {} for an {} stream of {} with {} ({}); use {}{}", frames_text(frames),
      host ? "host memory than this process could get" : "device memory than the device gives",
      stream, kept == 1 ? std::string("one frame") : fmt::format("{} frames", kept),
      lanes_text(settings::stream_stored_lanes(frames.kind)), cause.chain(), advice(frames),
      host ? ", or give the process more memory" : ""));
}

Result<BufferReach> buffer_reach(const gpu::DeviceProps& props, const StreamFrames& frames,
                                 const StreamBuffer& largest) {
  if (props.max_storage_range == 0 || largest.bytes <= props.max_storage_range) {
    return BufferReach::Bound;
  }
  if (props.max_address_range != 0 && largest.bytes <= props.max_address_range) {
    return BufferReach::ByAddress;
  }
  const std::string need = fmt::format("{} bytes in one buffer", largest.bytes);
  const std::string limit =
      props.max_address_range != 0
          ? fmt::format("the {} bytes the device reaches in one buffer", props.max_address_range)
          : fmt::format(
                "the device's largest storage-buffer range of {} bytes, and the device cannot "
                "reach buffers by address",
                props.max_storage_range);
  return std::unexpected(size_refusal(frames, largest, need, limit));
}

Result<void> reach_stream_buffers(gpu::GpuClient& client, const StreamFrames& frames,
                                  const StreamBuffer& largest) {
  auto reach = buffer_reach(client.props(), frames, largest);
  if (!reach) return std::unexpected(reach.error());
  if (*reach == BufferReach::Bound || client.reaches_buffers_by_address()) return {};
  if (auto ok = client.reach_buffers_by_address(); !ok) {
    return std::unexpected(ok.error().error().context(
        fmt::format("could not reach the {} of {} bytes by address", largest.what, largest.bytes)));
  }
  return {};
}

}  // namespace lumivex::core::streams
