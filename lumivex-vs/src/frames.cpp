/*
 * Moves pixels between host frames, whose rows sit a stride apart, and engine planes, whose rows
 * touch. On the way in, PackedFrames packs a fetched frame the first time its number is asked for
 * and answers repeats from its own map. On the way out, the planes' lengths are checked before a
 * host frame is allocated and filled row by row. The layout check compares format and size only
 * and reads no pixels.
 */
#include "frames.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::vs {
namespace {

const core::ByteBuffer& plane_of(const core::Planes& planes, int p) {
  return p == 0 ? planes.y : (p == 1 ? planes.u : planes.v);
}

}  // namespace

size_t bytes_per_sample(const core::FrameLayout& layout) {
  return layout.depth == core::Depth::Eight ? 1 : 2;
}

core::ByteBuffer pack_plane(const uint8_t* data, ptrdiff_t stride, size_t row_bytes,
                            size_t height) {
  core::ByteBuffer out(row_bytes * height);
  for (size_t r = 0; r < height; ++r) {
    // The row index is cast so that the offset is computed in signed arithmetic, like the stride.
    // With a stride of 64 and 50 bytes a row, row 2 is read at 128 and written at 100.
    std::memcpy(out.data() + r * row_bytes, data + static_cast<ptrdiff_t>(r) * stride, row_bytes);
  }
  return out;
}

core::Planes pack_frame(const VSAPI* api, const VSFrame* frame, size_t bytes_per_sample) {
  core::ByteBuffer planes[3];
  for (int p = 0; p < 3; ++p) {
    const ptrdiff_t stride = api->getStride(frame, p);
    const size_t height = static_cast<size_t>(api->getFrameHeight(frame, p));
    const size_t width = static_cast<size_t>(api->getFrameWidth(frame, p));
    planes[p] = pack_plane(api->getReadPtr(frame, p), stride, width * bytes_per_sample, height);
  }
  return core::Planes{
      .y = std::move(planes[0]), .u = std::move(planes[1]), .v = std::move(planes[2])};
}

Result<const core::Planes*> PackedFrames::get(uint64_t number) {
  if (auto it = packed_.find(number); it != packed_.end()) return &it->second;
  // A number above the int range counts as not fetched. Narrowed instead, 4294967301 would become
  // 5 and could find the wrong frame.
  const auto frame = number > static_cast<uint64_t>(std::numeric_limits<int>::max())
                         ? fetched_.end()
                         : fetched_.find(static_cast<int>(number));
  if (frame == fetched_.end()) {
    return std::unexpected(
        core::broken_invariant("get_frame_initial requested the same window as get_frame"));
  }
  // Map nodes do not move on insertion, so pointers handed out earlier stay valid while this
  // object lives.
  return &packed_.emplace(number, pack_frame(api_, frame->second, bytes_per_sample_)).first->second;
}

Result<void> check_frame_matches(const VSAPI* api, const VSFrame* frame, int number,
                                 const core::FrameLayout& layout) {
  const VSVideoFormat* f = api->getVideoFrameFormat(frame);
  const auto [cw, ch] = layout.chroma_size();
  const int bits = static_cast<int>(core::settings::depth_bits(layout.depth));
  // These are shifts, not divisors: 4:2:0 gives 1 and 1, 4:2:2 gives 1 and 0, 4:4:4 gives 0 and 0.
  const int ss_w = layout.subsampling == core::Subsampling::Yuv444 ? 0 : 1;
  const int ss_h = layout.subsampling == core::Subsampling::Yuv420 ? 1 : 0;
  const bool format_ok = f != nullptr && f->colorFamily == cfYUV && f->sampleType == stInteger &&
                         f->bitsPerSample == bits && f->subSamplingW == ss_w &&
                         f->subSamplingH == ss_h && f->numPlanes == 3;
  // Testing format_ok first means plane 1 is measured only on a frame known to have three planes.
  const bool size_ok = format_ok &&
                       api->getFrameWidth(frame, 0) == static_cast<int>(layout.width) &&
                       api->getFrameHeight(frame, 0) == static_cast<int>(layout.height) &&
                       api->getFrameWidth(frame, 1) == static_cast<int>(cw) &&
                       api->getFrameHeight(frame, 1) == static_cast<int>(ch);
  if (size_ok) return {};
  char name[32] = "unknown";
  if (f != nullptr) api->getVideoFormatName(f, name);
  return fail(fmt::format(
      "source frame {} is {} {}x{}, but the clip was created as {}; every frame of the clip "
      "must have the clip's format and size",
      number, name, api->getFrameWidth(frame, 0), api->getFrameHeight(frame, 0),
      core::to_text(layout)));
}

Result<VSFrame*> build_output_frame(const VSAPI* api, VSCore* core, const core::Planes& planes,
                                    const VSFrame* source, const core::FrameLayout& layout) {
  const size_t bps = bytes_per_sample(layout);
  const auto [cw, ch] = layout.chroma_size();
  // Widening the first factor makes the whole product size_t. For 1920x1080 in 10-bit 4:2:0, luma
  // needs 4147200 bytes and each chroma plane 960 * 540 * 2 = 1036800.
  const size_t luma_bytes = size_t{layout.width} * layout.height * bps;
  const size_t chroma_bytes = size_t{cw} * ch * bps;
  if (planes.y.size() < luma_bytes || planes.u.size() < chroma_bytes ||
      planes.v.size() < chroma_bytes) {
    return fail(fmt::format("denoised planes of {}, {} and {} bytes are too short for {}",
                            planes.y.size(), planes.u.size(), planes.v.size(),
                            core::to_text(layout)));
  }
  const VSVideoFormat* format = api->getVideoFrameFormat(source);
  // The length check comes before this, so no failure path has a frame to free. On success the
  // caller owns the new frame.
  VSFrame* out = api->newVideoFrame(format, static_cast<int>(layout.width),
                                    static_cast<int>(layout.height), source, core);
  if (out == nullptr) return fail("the host could not allocate an output frame");
  const int num_planes = api->getVideoFrameFormat(out)->numPlanes;
  for (int p = 0; p < num_planes && p < 3; ++p) {
    const ptrdiff_t stride = api->getStride(out, p);
    // Heights and widths come from the new frame, while the length check used the layout. The two
    // agree only if source has the layout's format, so that must hold before the call.
    const size_t height = static_cast<size_t>(api->getFrameHeight(out, p));
    const size_t row_bytes = static_cast<size_t>(api->getFrameWidth(out, p)) * bps;
    const core::ByteBuffer& src = plane_of(planes, p);
    uint8_t* dst = api->getWritePtr(out, p);
    for (size_t r = 0; r < height; ++r) {
      std::memcpy(dst + static_cast<ptrdiff_t>(r) * stride, src.data() + r * row_bytes, row_bytes);
    }
  }
  return out;
}

}  // namespace lumivex::vs
