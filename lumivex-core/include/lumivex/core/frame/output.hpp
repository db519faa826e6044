// One finished frame as a stream returns it, and the owned byte buffer that
// carries planes in the host wire format.
//
// Owns: ByteBuffer, PlaneView, FrameOutput, expect_wire. Depends on: the
// standard library and lumivex/error.hpp (its source reports a broken
// invariant through invariant.hpp);
// never on the GPU runtime or the streams. Thread safety: plain values.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "lumivex/error.hpp"

namespace lumivex::core {

// One plane (or a stream's wire output) in the host wire format.
using ByteBuffer = std::vector<uint8_t>;
// A borrowed plane.
using PlaneView = std::span<const uint8_t>;

// Float: 32-bit samples in normalised units; Wire: host wire bytes at the
// stream's output depth. The order of samples is the read-back's.
struct FrameOutput {
  std::variant<std::vector<float>, ByteBuffer> data;

  static FrameOutput wire(ByteBuffer bytes) { return FrameOutput{.data = std::move(bytes)}; }
  static FrameOutput floats(std::vector<float> samples) {
    return FrameOutput{.data = std::move(samples)};
  }

  bool is_wire() const { return std::holds_alternative<ByteBuffer>(data); }
  bool is_float() const { return std::holds_alternative<std::vector<float>>(data); }

  friend bool operator==(const FrameOutput&, const FrameOutput&) = default;
};

// The output's wire bytes, moved out. A float output here is a broken
// invariant (every stream of the planar denoiser is built for wire output):
// an unrecoverable error.
Result<ByteBuffer> expect_wire(FrameOutput output);

}  // namespace lumivex::core
