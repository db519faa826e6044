/*
 * Sizes, fills and splits the raw byte planes of YUV frames, and turns the layout enums into text.
 * The black and neutral planes both come from fill_plane, which takes a count of samples and picks
 * the bytes per sample from the depth. The two splitters undo different packings: one cuts a
 * buffer of U followed by V in half, the other takes apart samples interleaved pixel by pixel. No
 * state is kept between calls.
 */
#include "lumivex/core/frame/layout.hpp"

#include <fmt/format.h>

#include <cstring>

namespace lumivex::core {

std::string to_text(Subsampling s) {
  switch (s) {
    case Subsampling::Yuv420:
      return "Yuv420";
    case Subsampling::Yuv422:
      return "Yuv422";
    case Subsampling::Yuv444:
      return "Yuv444";
  }
  return "Yuv420";
}

std::pair<uint32_t, uint32_t> chroma_plane_size(uint32_t width, uint32_t height, Subsampling s) {
  // Rounds up, so an odd edge keeps its last chroma sample: 1921 gives 1921 - 960 = 961. The sum
  // in (width + 1) / 2 would wrap to 0 at the largest uint32_t.
  const uint32_t half_w = width - width / 2;
  const uint32_t half_h = height - height / 2;
  switch (s) {
    case Subsampling::Yuv420:
      return {half_w, half_h};
    case Subsampling::Yuv422:
      return {half_w, height};
    case Subsampling::Yuv444:
      return {width, height};
  }
  return {width, height};
}

ByteBuffer FrameLayout::black_luma_plane() const {
  return fill_plane(static_cast<size_t>(width) * height, 0, depth);
}

ByteBuffer FrameLayout::neutral_chroma_plane() const {
  const auto [cw, ch] = chroma_size();
  // The middle of the sample range, two bits higher per depth code: code 0 gives 1 << 7 = 128,
  // code 1 gives 1 << 9 = 512.
  const uint16_t mid = static_cast<uint16_t>(1u << (2u * settings::depth_code(depth) + 7u));
  return fill_plane(static_cast<size_t>(cw) * ch, mid, depth);
}

std::string to_text(const FrameLayout& layout) {
  return fmt::format("FrameLayout {{ width: {}, height: {}, subsampling: {}, depth: {} }}",
                     layout.width, layout.height, to_text(layout.subsampling),
                     settings::to_text(layout.depth));
}

std::string to_text(ChannelIntent intent) {
  switch (intent) {
    case ChannelIntent::Luma:
      return "Luma";
    case ChannelIntent::Chroma:
      return "Chroma";
    case ChannelIntent::LumaChroma:
      return "LumaChroma";
    case ChannelIntent::YuvFused:
      return "YuvFused";
  }
  return "Luma";
}

Result<void> validate_for_source(ChannelIntent intent, const FrameLayout& layout) {
  if (intent == ChannelIntent::YuvFused && layout.subsampling != Subsampling::Yuv444) {
    return fail(fmt::format(
        "--channel-mode yuv requires a YUV444 source, got {}. Convert the input first, for "
        "example with `ffmpeg -pix_fmt yuv444p`",
        to_text(layout.subsampling)));
  }
  return {};
}

ByteBuffer fill_plane(size_t count, uint16_t value, Depth depth) {
  if (depth == Depth::Eight) return ByteBuffer(count, static_cast<uint8_t>(value & 0xFFu));
  ByteBuffer out(count * 2);
  // Low byte first whatever the host's byte order: 512 is stored as 0x00, 0x02.
  const uint8_t lo = static_cast<uint8_t>(value & 0xFFu);
  const uint8_t hi = static_cast<uint8_t>(value >> 8);
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = lo;
    out[2 * i + 1] = hi;
  }
  return out;
}

std::pair<ByteBuffer, ByteBuffer> split_uv_wire(PlaneView bytes) {
  // An odd size leaves the extra byte in the second buffer.
  const size_t half = bytes.size() / 2;
  return {ByteBuffer(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(half)),
          ByteBuffer(bytes.begin() + static_cast<ptrdiff_t>(half), bytes.end())};
}

Planes split_yuv_wire(PlaneView bytes, Depth depth) {
  const size_t b = settings::depth_wire_bytes(depth);
  const size_t stride = 3 * b;
  Planes out;
  if (bytes.size() < stride) return out;
  // Counts whole pixels only: with b = 2 the stride is 6, so 20 bytes give 3 pixels and the last 2
  // bytes are dropped.
  const size_t pixels = bytes.size() / stride;
  out.y.reserve(pixels * b);
  out.u.reserve(pixels * b);
  out.v.reserve(pixels * b);
  for (size_t p = 0; p < pixels; ++p) {
    const uint8_t* px = bytes.data() + p * stride;
    out.y.insert(out.y.end(), px, px + b);
    out.u.insert(out.u.end(), px + b, px + 2 * b);
    out.v.insert(out.v.end(), px + 2 * b, px + 3 * b);
  }
  return out;
}

}  // namespace lumivex::core
