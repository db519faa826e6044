// The vocabulary in which the front end and the engine talk about frames:
// the layout of a clip, which planes are denoised, one frame as three packed
// planes, and the host wire format of a plane.
//
// Owns: Subsampling, FrameLayout, ChannelIntent, Planes, the filler planes and
// the splits of a stream's wire output. Depends on: frame/output.hpp and
// stream_settings.hpp (Depth); never on the GPU runtime. Thread safety: plain
// values and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "lumivex/core/frame/output.hpp"
#include "lumivex/core/stream_settings.hpp"
#include "lumivex/error.hpp"

namespace lumivex::core {

using settings::Depth;

// Codes 0, 1, 2.
enum class Subsampling : uint8_t { Yuv420, Yuv422, Yuv444 };

std::string to_text(Subsampling s);  // "Yuv420", "Yuv422", "Yuv444"

// Width and height of each chroma plane of a width x height frame.
std::pair<uint32_t, uint32_t> chroma_plane_size(uint32_t width, uint32_t height, Subsampling s);

struct FrameLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  Subsampling subsampling = Subsampling::Yuv420;
  Depth depth = Depth::Eight;

  std::pair<uint32_t, uint32_t> chroma_size() const {
    return chroma_plane_size(width, height, subsampling);
  }
  // A luma plane of width x height samples of value 0.
  ByteBuffer black_luma_plane() const;
  // One chroma plane of mid-grey samples: 128, 512 or 2048.
  ByteBuffer neutral_chroma_plane() const;

  friend bool operator==(const FrameLayout&, const FrameLayout&) = default;
};

// "FrameLayout { width: 1920, height: 1080, subsampling: Yuv420, depth: Ten }"
std::string to_text(const FrameLayout& layout);

// Which planes are denoised; codes 0 to 3.
enum class ChannelIntent : uint8_t { Luma, Chroma, LumaChroma, YuvFused };

std::string to_text(ChannelIntent intent);  // "Luma", "Chroma", "LumaChroma", "YuvFused"

// Fails only for YuvFused on a source that is not 4:4:4.
Result<void> validate_for_source(ChannelIntent intent, const FrameLayout& layout);

// One frame as three planes in the host wire format.
struct Planes {
  ByteBuffer y;
  ByteBuffer u;
  ByteBuffer v;
  friend bool operator==(const Planes&, const Planes&) = default;
};

// count samples, all equal to value, in the wire format of the depth.
ByteBuffer fill_plane(size_t count, uint16_t value, Depth depth);

// The output of a chroma stream: U is the first floor(n/2) bytes, V the rest.
std::pair<ByteBuffer, ByteBuffer> split_uv_wire(PlaneView bytes);

// The output of a fused stream (Y, U, V per pixel) as three planes; a trailing
// partial pixel is ignored.
Planes split_yuv_wire(PlaneView bytes, Depth depth);

}  // namespace lumivex::core
