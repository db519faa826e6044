// Wire words, the packed integer form in which frames travel between host and
// device: 32-bit words of four 8-bit or two 16-bit samples, first sample in
// the lowest bits, the last word completed with zero fields. These helpers
// give the lane count and the record checks that the unpack and pack
// kernels share.
//
// Owns: the wire-word constants and checks. Depends on: launch_shape.hpp.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "lumivex/gpu/types.hpp"

namespace lumivex::core::kernels {

// Stored lanes per pixel of a channel count: 1, 2 or 4 for 1, 2 or 3.
uint32_t stored_lanes(uint32_t channels);

// Checks the frame geometry of a wire record: 1 to 3 channels stored in
// stored_lanes(channels) lanes, 2 or 4 samples per word, and pixels x lanes
// that fits 32 bits.
gpu::GpuResult<void> check_wire_frame(std::string_view kernel, uint32_t pixels, uint32_t channels,
                                      uint32_t stored_ch, uint32_t samples_per_word);

}  // namespace lumivex::core::kernels
