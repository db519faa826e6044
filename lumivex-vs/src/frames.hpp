// Host frames to packed planes and back: a fetched source frame becomes the
// engine's Planes (rows back to back, no stride padding), and a denoised
// Planes becomes a new host frame with the source frame's format and
// properties.
//
// Owns: pack_plane, pack_frame, PackedFrames, build_output_frame and the check
// that a fetched frame matches the instance's layout. Depends on: the host's
// API v4 header and the engine's frame model. Thread safety: pure functions of
// their arguments; host calls follow the host's rules for frames owned by the
// calling request.
#pragma once

#include <VapourSynth4.h>

#include <cstddef>
#include <cstdint>
#include <map>

#include "lumivex/core/frame/layout.hpp"
#include "lumivex/error.hpp"

namespace lumivex::vs {

// 1 for 8-bit layouts, 2 for 10 and 12 bits.
size_t bytes_per_sample(const core::FrameLayout& layout);

// The first row_bytes of each of height rows, stride bytes apart.
core::ByteBuffer pack_plane(const uint8_t* data, ptrdiff_t stride, size_t row_bytes, size_t height);

// Y, U and V of a host frame, each at the plane sizes the host reports.
core::Planes pack_frame(const VSAPI* api, const VSFrame* frame, size_t bytes_per_sample);

// Source frames fetched for one request, by frame number. Borrowed: the
// request releases them.
using FetchedFrames = std::map<int, const VSFrame*>;

// The fetched frames of one request packed as the engine asks for them,
// each once (the engine's PlanesSupply). A frame the request did not fetch
// is a broken invariant of the request road: an unrecoverable error.
class PackedFrames {
 public:
  PackedFrames(const VSAPI* api, const FetchedFrames& fetched, size_t bytes_per_sample)
      : api_(api), fetched_(fetched), bytes_per_sample_(bytes_per_sample) {}
  Result<const core::Planes*> get(uint64_t number);

 private:
  const VSAPI* api_;
  const FetchedFrames& fetched_;
  size_t bytes_per_sample_;
  std::map<uint64_t, core::Planes> packed_;
};

// Fails unless the frame is YUV with the layout's depth, subsampling and
// size, and integer samples: frames come from outside, and a frame that does
// not match would otherwise reach the streams' size checks.
Result<void> check_frame_matches(const VSAPI* api, const VSFrame* frame, int number,
                                 const core::FrameLayout& layout);

// A new host frame with the source frame's format and properties, the
// layout's size and the planes' rows written at the host's stride. Fails when
// a plane is shorter than the frame needs (nothing is read past it) or the
// host cannot allocate the frame.
Result<VSFrame*> build_output_frame(const VSAPI* api, VSCore* core, const core::Planes& planes,
                                    const VSFrame* source, const core::FrameLayout& layout);

}  // namespace lumivex::vs
