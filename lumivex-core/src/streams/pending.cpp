/*
 * Brings a finished output frame from the device to host memory. start_readback queues the pack
 * into wire words when a depth is set, issues the read and returns a Pending with the sizes needed
 * to interpret the bytes later. Waiting consumes that Pending: wire frames and frames without an
 * extra lane are read straight into the FrameOutput, while the rest go through a temporary buffer
 * and unpack_into, which drops the extra lane. The last two functions put a Pending behind the
 * interface the facade holds and pass errors through.
 */
#include "streams/pending.hpp"

#include <fmt/format.h>

#include <cstring>
#include <utility>
#include <vector>

#include "kernels/common/gpu_pack_wire.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::streams {
namespace {

// The facade's form of a read-back in flight.
class NlmPendingFrame final : public PendingFrame {
 public:
  explicit NlmPendingFrame(Pending pending) : pending_(std::move(pending)) {}
  // Moves the Pending out, because its wait can be called on an rvalue only. The first call spends
  // the read, so call this once per frame.
  Result<FrameOutput> wait() override { return std::move(pending_).wait(); }

 private:
  Pending pending_;
};

}  // namespace

Result<kernels::GpuPackWireInfo> pack_info(uint64_t pixels, uint32_t channels,
                                           core::settings::Depth depth) {
  auto info = kernels::GpuPackWireInfo::for_frame(pixels, channels, depth_samples_per_word(depth));
  if (!info) return std::unexpected(info.error().error());
  return *info;
}

Result<void> queue_pack_wire(gpu::GpuClient& client, const gpu::GpuBuffer& output,
                             const gpu::GpuBuffer& wire, uint32_t channels, uint32_t stored_ch,
                             uint64_t pixels, core::settings::Depth depth,
                             model::LaunchTrace* trace) {
  const auto info = pack_info(pixels, channels, depth);
  if (!info) return std::unexpected(info.error());
  // The product is taken in 64 bits: 2^30 words already make 4 GiB, one more than a 32-bit byte
  // count can hold.
  const gpu::BufferView dst = wire.view(0, uint64_t{info->words} * 4);
  // The source spans stored_ch lanes a pixel while the record counts channels, so an extra stored
  // lane is present in the input and absent from the wire words.
  return model::launched(launch(client, *info,
                                {.src = model::float_view(output, pixels * stored_ch),
                                 .dst = dst,
                                 .max_value = static_cast<float>(depth_max_value(depth))}),
                         kernel_name(*info), trace);
}

Pending::Pending(gpu::ReadFuture read, gpu::GpuBuffer target, uint64_t pixels, uint32_t channels,
                 uint32_t stored_ch, std::optional<core::settings::Depth> output_depth)
    : read_(std::move(read)),
      target_(std::move(target)),
      pixels_(pixels),
      channels_(channels),
      stored_ch_(stored_ch),
      output_depth_(output_depth) {}

namespace {

// Reads into the frame's storage of type T (reused when the frame already
// holds it), grown to the read's size, then cut to `keep` elements; on
// failure the frame is as it was (a failed read writes nothing).
template <class T>
Result<void> read_straight_into(gpu::ReadFuture& read, uint64_t read_bytes, uint64_t keep,
                                FrameOutput& out) {
  std::vector<T> fresh;
  // Refers to the frame's own vector or to `fresh`. The address test at the end tells which, and a
  // frame of the other variant is replaced only after the read has succeeded.
  std::vector<T>& samples =
      std::holds_alternative<std::vector<T>>(out.data) ? std::get<std::vector<T>>(out.data) : fresh;
  const size_t before = samples.size();
  // wait_into fills the whole span, so it must cover the full read and not just the frame. A wire
  // frame of 75 bytes packed into 19 words is read as 76 bytes, then cut to 75.
  samples.resize(read_bytes / sizeof(T));
  auto ok = read.wait_into(std::as_writable_bytes(std::span(samples)));
  if (!ok) {
    samples.resize(before);
    return std::unexpected(ok.error().error());
  }
  samples.resize(keep);
  if (&samples == &fresh) out.data = std::move(fresh);
  return {};
}

}  // namespace

Result<void> Pending::wait_into(FrameOutput& out) && {
  const uint64_t read_bytes = target_.size();
  target_ = gpu::GpuBuffer();
  // Wire words and frames without a hidden fourth lane are the frame's own
  // bytes: they land in its storage without a copy of their own.
  if (output_depth_) {
    const uint64_t n = pixels_ * channels_ * depth_wire_bytes(*output_depth_);
    if (read_bytes < n) {
      return fail(fmt::format("the read-back of a wire frame returned {} bytes, the frame needs {}",
                              read_bytes, n));
    }
    return read_straight_into<uint8_t>(read_, read_bytes, n, out);
  }
  // The direct road needs no lane to drop and a read of whole floats, since the vector is sized by
  // dividing the byte count. A read that is too short falls through to unpack_into, which reports
  // the shortfall.
  if (channels_ == stored_ch_ && read_bytes % sizeof(float) == 0 &&
      read_bytes >= pixels_ * stored_ch_ * sizeof(float)) {
    return read_straight_into<float>(read_, read_bytes, pixels_ * stored_ch_, out);
  }
  auto bytes = read_.wait();
  if (!bytes) return std::unexpected(bytes.error().error());
  return unpack_into(*bytes, pixels_, channels_, stored_ch_, output_depth_, out);
}

Result<FrameOutput> Pending::wait() && {
  // Picks the variant that wait_into will look for and reserves its room, so the read lands in
  // this storage.
  FrameOutput out = empty_output(pixels_, channels_, output_depth_);
  if (auto ok = std::move(*this).wait_into(out); !ok) return std::unexpected(ok.error());
  return out;
}

Result<Pending> start_readback(gpu::GpuClient& client, const gpu::GpuBuffer& output,
                               const gpu::GpuBuffer* wire, uint32_t channels, uint32_t stored_ch,
                               uint64_t pixels, std::optional<core::settings::Depth> output_depth,
                               model::LaunchTrace* trace) {
  const gpu::GpuBuffer* target = &output;
  if (output_depth) {
    if (wire == nullptr || !wire->valid()) {
      return std::unexpected(
          broken_invariant("a wire-mode denoiser allocates its wire buffers at construction"));
    }
    if (auto ok = queue_pack_wire(client, output, *wire, channels, stored_ch, pixels, *output_depth,
                                  trace);
        !ok) {
      return std::unexpected(ok.error());
    }
    target = wire;
  }
  gpu::ReadFuture read = client.read_later(target->whole());
  return Pending(std::move(read), *target, pixels, channels, stored_ch, output_depth);
}

FrameOutput empty_output(uint64_t pixels, uint32_t channels,
                         std::optional<core::settings::Depth> output_depth) {
  const uint64_t samples = pixels * channels;
  if (output_depth) {
    ByteBuffer bytes;
    bytes.reserve(samples * depth_wire_bytes(*output_depth));
    return FrameOutput::wire(std::move(bytes));
  }
  std::vector<float> floats;
  floats.reserve(samples);
  return FrameOutput::floats(std::move(floats));
}

Result<void> unpack_into(std::span<const std::byte> bytes, uint64_t pixels, uint32_t channels,
                         uint32_t stored_ch, std::optional<core::settings::Depth> output_depth,
                         FrameOutput& out) {
  if (output_depth) {
    const uint64_t n = pixels * channels * depth_wire_bytes(*output_depth);
    // Checked before `out` is touched, so a short read leaves the frame and its variant as they
    // were.
    if (bytes.size() < n) {
      return fail(fmt::format("the read-back of a wire frame returned {} bytes, the frame needs {}",
                              bytes.size(), n));
    }
    if (!out.is_wire()) out = FrameOutput::wire({});
    auto& dst = std::get<ByteBuffer>(out.data);
    dst.resize(n);
    // An empty vector may give a null data(), which memcpy must not receive even for zero bytes.
    if (n != 0) std::memcpy(dst.data(), bytes.data(), n);
    return {};
  }
  const uint64_t stored = pixels * stored_ch;
  if (bytes.size() < stored * sizeof(float)) {
    return fail(fmt::format("the read-back of a float frame returned {} bytes, the frame needs {}",
                            bytes.size(), stored * sizeof(float)));
  }
  if (!out.is_float()) out = FrameOutput::floats({});
  auto& dst = std::get<std::vector<float>>(out.data);
  if (channels == stored_ch) {
    dst.resize(stored);
    if (stored != 0) std::memcpy(dst.data(), bytes.data(), stored * sizeof(float));
    return {};
  }
  // A fused frame stores a zero fourth lane that callers never see.
  dst.resize(pixels * channels);
  // Source and destination advance by different strides. With 3 channels stored as 4 lanes, pixel
  // 2 is read from float 8 (byte 32) and written to float 6.
  const std::byte* src = bytes.data();
  for (uint64_t p = 0; p < pixels; ++p) {
    std::memcpy(dst.data() + p * channels, src + p * stored_ch * sizeof(float),
                channels * sizeof(float));
  }
  return {};
}

// Keeps three outcomes apart: an error, no frame yet (which is not an error), and a frame, moved
// out through both the Result and the optional.
Result<std::optional<PendingPtr>> submitted_frame(Result<std::optional<Pending>> submitted) {
  if (!submitted) return std::unexpected(submitted.error());
  if (!*submitted) return std::optional<PendingPtr>();
  return std::optional<PendingPtr>(std::make_unique<NlmPendingFrame>(std::move(**submitted)));
}

Result<PendingPtr> pending_frame(Result<Pending> pending) {
  if (!pending) return std::unexpected(pending.error());
  return PendingPtr(std::make_unique<NlmPendingFrame>(std::move(*pending)));
}

}  // namespace lumivex::core::streams
