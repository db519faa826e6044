/*
 * Keeps a stream's frames in one device buffer of equal slots and queues the GPU work that fills
 * them. allocate must run first, since it sets the shape that every size and offset derives from.
 * upload gathers the host planes in staging_, writes them to upload_ and launches the unpack
 * kernel into a slot, while copy_frame moves a frame already on the device. Neither touches the
 * window's counters, so the caller picks the slot and advances the window itself. Errors come back
 * as Results, and work queued before a failure is not undone.
 */
#include "streams/frame_ring.hpp"

#include <fmt/format.h>

#include <cstring>

#include "kernels/common/gpu_copy.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::streams {
namespace {

// gpu_copy of `length` floats from src[src_offset] to dst[dst_offset]; both
// views are bound whole.
Result<void> queue_copy(gpu::GpuClient& client, const gpu::BufferView& src,
                        const gpu::BufferView& dst, uint32_t length, uint32_t src_offset,
                        uint32_t dst_offset, LaunchTrace* trace) {
  // copy_requests derives its spec from for_length too, with a frame's float count; keep the two
  // in step, or launches may need a kernel that was not prepared in advance.
  const auto info = kernels::GpuCopyInfo::for_length(length);
  return model::launched(
      launch(client, info,
             {.src = src, .dst = dst, .src_offset = src_offset, .dst_offset = dst_offset}),
      kernel_name(info), trace);
}

}  // namespace

// upload builds its launch record through this function, so preparing a kernel from the same shape
// and depth yields the one a pushed frame uses.
Result<kernels::GpuUnpackWireInfo> unpack_record(const FrameShape& shape, Depth depth) {
  auto info = kernels::GpuUnpackWireInfo::for_frame(shape.pixels(), shape.channels,
                                                    depth_samples_per_word(depth));
  if (!info) return std::unexpected(info.error().error());
  return *info;
}

Result<std::vector<KernelRequest>> copy_requests(const FrameShape& shape) {
  // A copy within one ring binds it as source and destination.
  constexpr uint32_t kCopyWithinRing = (1u << 0) | (1u << 1);
  // The kernel takes its length as uint32_t while frame sizes are counted in 64 bits, so a count
  // that does not convert is refused here, before any launch.
  const auto frame = model::index32(shape.frame_floats(), "a frame's floats");
  if (!frame) return std::unexpected(frame.error());
  auto spec = kernel_spec(kernels::GpuCopyInfo::for_length(*frame));
  if (!spec) return std::unexpected(spec.error().error());
  // The same spec is requested twice because aliasing is part of what gets prepared: mask 1 | 2 =
  // 3 for source and destination in one buffer, and 0 for two separate buffers.
  return std::vector<KernelRequest>{{.spec = *spec, .alias_mask = kCopyWithinRing},
                                    {.spec = *spec, .alias_mask = 0}};
}

Result<FrameRing> FrameRing::allocate(gpu::GpuClient& client, const FrameShape& shape, bool guide) {
  const auto alloc = [&](uint64_t bytes, gpu::GpuBuffer& into, const char* what) -> Result<void> {
    auto buffer = client.alloc_bytes(bytes);
    if (!buffer) return std::unexpected(buffer.error().error().context(what));
    into = std::move(*buffer);
    return {};
  };
  FrameRing out;
  out.shape_ = shape;
  // The inverse of slots = 2r + 1: 5 slots give (5 - 1) / 2 = 2 frames on each side of the centre.
  out.window_.radius = (shape.slots - 1) / 2;
  const uint64_t ring_bytes = shape.ring_floats() * sizeof(float);
  // Each later step runs only while ok holds, so the first failure skips the remaining allocations
  // and its buffer name is the one reported.
  Result<void> ok = alloc(ring_bytes, out.frames_, "input");
  if (ok && guide) ok = alloc(ring_bytes, out.guide_, "reference");
  if (ok) ok = alloc(4, out.placeholder_, "placeholder");
  if (!ok) return std::unexpected(ok.error());
  return out;
}

Result<void> FrameRing::upload(gpu::GpuClient& client, std::span<const PlaneView> planes,
                               Depth depth, uint32_t slot, LaunchTrace* trace) {
  // The count is checked before the loop, so the staged bytes cover exactly the channels the
  // unpack record is built for.
  if (planes.size() != shape_.channels) {
    return std::unexpected(broken_invariant(
        fmt::format("plane count mismatch: expected {}, got {}", shape_.channels, planes.size())));
  }
  // Rows carry no padding: a plane must be exactly pixels times bytes per sample, so 100 pixels at
  // 2 bytes need 200 bytes.
  const uint64_t plane_bytes = shape_.pixels() * depth_wire_bytes(depth);
  // clear keeps the vector's capacity, so later frames of the same size stage without a host
  // allocation. It also drops whatever a push refused halfway left behind.
  staging_.clear();
  for (const PlaneView& plane : planes) {
    if (plane.size() != plane_bytes) {
      return std::unexpected(broken_invariant(
          fmt::format("plane size mismatch: expected {}, got {}", plane_bytes, plane.size())));
    }
    // Planes are packed back to back with no alignment between them; only the end of the whole
    // frame is padded, so three planes of 5 bytes start at 0, 5 and 10 and the 15 bytes grow to
    // 16.
    const size_t at = staging_.size();
    staging_.resize(at + plane.size());
    std::memcpy(staging_.data() + at, plane.data(), plane.size());
  }
  // The unpack kernel reads whole 32-bit words.
  staging_.resize((staging_.size() + 3) / 4 * 4, std::byte{0});

  // One upload buffer for the stream's life: the write is queued after the
  // previous frame's unpack, which still reads the old contents.
  if (upload_.size() != staging_.size()) {
    // With the shape fixed, a change of depth is what can alter the staged size after the first
    // push; depths with equal wire bytes keep the same buffer.
    auto buffer = client.alloc_bytes(staging_.size());
    if (!buffer) return std::unexpected(buffer.error().error().context("frame upload failed"));
    upload_ = std::move(*buffer);
  }
  // The view spans the whole buffer, which is why its size has to match staging_ exactly by this
  // point.
  if (auto ok = client.write_bytes(upload_.whole(), staging_); !ok) {
    return std::unexpected(ok.error().error().context("frame upload failed"));
  }
  const auto info = unpack_record(shape_, depth);
  // Failures of the record, the slot offset and the launch all collect in unpacked, so they share
  // the one context added at the end.
  Result<void> unpacked = info ? Result<void>{} : std::unexpected(info.error());
  if (unpacked) {
    const uint64_t e = shape_.frame_floats();
    // The offset counts floats, not bytes, and selects the slot inside a view that spans the whole
    // ring.
    const auto offset = model::slot_offset(slot, e);
    unpacked =
        offset ? model::launched(launch(client, *info,
                                        {.src = upload_.whole(),
                                         .dst = model::float_view(frames_, shape_.slots * e),
                                         .max_value = static_cast<float>(depth_max_value(depth)),
                                         .dst_offset = *offset}),
                                 kernel_name(*info), trace)
               : Result<void>(std::unexpected(offset.error()));
  }
  if (!unpacked) return std::unexpected(unpacked.error().context("frame unpack dispatch failed"));
  return {};
}

Result<void> FrameRing::copy_frame(gpu::GpuClient& client, const gpu::GpuBuffer& dst,
                                   uint32_t dst_slot, const gpu::GpuBuffer& src, uint32_t src_slot,
                                   uint32_t src_slots, LaunchTrace* trace) const {
  // All checks come before the launch, so a refused length or offset queues nothing. Source and
  // destination may be the same ring, the case copy_requests covers with its aliased request.
  const uint64_t e = shape_.frame_floats();
  const auto length = model::index32(e, "a frame's floats");
  if (!length) return std::unexpected(length.error());
  const auto from = model::slot_offset(src_slot, e);
  if (!from) return std::unexpected(from.error());
  const auto to = model::slot_offset(dst_slot, e);
  if (!to) return std::unexpected(to.error());
  // The source view is sized by src_slots because src may hold a different number of frames than
  // this ring, whereas dst must have this ring's slot count.
  return queue_copy(client, model::float_view(src, src_slots * e),
                    model::float_view(dst, shape_.slots * e), *length, *from, *to, trace);
}

}  // namespace lumivex::core::streams
