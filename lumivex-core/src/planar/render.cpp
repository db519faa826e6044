// Whole frames served by number, in any order of requests.
#include <array>

#include "lumivex/core/planar/planar.hpp"

namespace lumivex::core {
namespace {

std::unexpected<Error> stream_error(const DenoiserError& e) {
  return std::unexpected<Error>(e.to_error());
}

// The planes of one source frame that a stream takes.
SourcePlanes planes_of(const Planes& frame, StreamKind kind) {
  switch (kind) {
    case StreamKind::Luma:
      return {.planes = {frame.y}, .count = 1};
    case StreamKind::Chroma:
      return {.planes = {frame.u, frame.v}, .count = 2};
    case StreamKind::Fused:
      return {.planes = {frame.y, frame.u, frame.v}, .count = 3};
  }
  return {};
}

}  // namespace

Result<Planes> PlanarDenoiser::render(uint64_t frame, uint64_t last, const PlanesSupply& supply) {
  // A request after a failure starts every stream afresh, as a reseed did:
  // nothing a stream held before the failure is trusted.
  const bool failed = (fused_ && fused_->poisoned()) || (luma_ && luma_->poisoned()) ||
                      (chroma_ && chroma_->poisoned());
  if (failed) reset_streams();
  // Frames by number need no pass-through queue: the planes are frame's own.
  clear_passthrough();

  const auto through = [&](StreamKind kind) -> FrameSupply {
    return [&supply, kind](uint64_t m) -> Result<SourcePlanes> {
      auto planes = supply(m);
      if (!planes) return std::unexpected(planes.error());
      return planes_of(**planes, kind);
    };
  };
  const auto wire = [](Denoiser& d) -> Result<ByteBuffer> {
    auto out = d.render_collect();
    if (!out) return stream_error(out.error());
    return expect_wire(std::move(*out));
  };
  const Depth depth = layout_.depth;

  if (fused_) {
    if (auto ok = fused_->render_submit(frame, last, depth, through(StreamKind::Fused)); !ok) {
      return stream_error(ok.error());
    }
    auto bytes = wire(*fused_);
    if (!bytes) return std::unexpected(bytes.error());
    return split_yuv_wire(*bytes, depth);
  }
  // Both streams' work is queued before either frame is waited for, as a
  // push of each did. Luma's may wait on its device on the way (its noise
  // reading), so chroma's compiles are set going first: on a device of its
  // own they run beside luma's.
  if (luma_ && chroma_) chroma_->begin_compiles();
  if (luma_) {
    if (auto ok = luma_->render_submit(frame, last, depth, through(StreamKind::Luma)); !ok) {
      return stream_error(ok.error());
    }
  }
  if (chroma_) {
    if (auto ok = chroma_->render_submit(frame, last, depth, through(StreamKind::Chroma)); !ok) {
      return stream_error(ok.error());
    }
  }
  std::optional<ByteBuffer> y;
  if (luma_) {
    auto bytes = wire(*luma_);
    if (!bytes) return std::unexpected(bytes.error());
    y = std::move(*bytes);
  }
  std::optional<std::pair<ByteBuffer, ByteBuffer>> uv;
  if (chroma_) {
    auto bytes = wire(*chroma_);
    if (!bytes) return std::unexpected(bytes.error());
    uv = split_uv_wire(*bytes);
  }
  Planes out;
  if (!y || !uv) {
    auto source = supply(frame);
    if (!source) return std::unexpected(source.error());
    if (!y) y = (*source)->y;
    if (!uv) uv.emplace((*source)->u, (*source)->v);
  }
  out.y = std::move(*y);
  out.u = std::move(uv->first);
  out.v = std::move(uv->second);
  return out;
}

}  // namespace lumivex::core
