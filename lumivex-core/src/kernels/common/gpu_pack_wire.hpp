// gpu_pack_wire: turns one finished frame of float lanes into wire words for
// read-back: each real sample is clamped to [0, 1], scaled to the depth's
// range, rounded half up and packed; spare lanes are dropped and the fields
// past the last sample are 0. A NaN sample packs to 0, and every sample is
// masked to its field, so one bad value never spills into its neighbours.
// Read-back order: a luma plane row by row; a chroma frame as its U plane then
// its V plane; a fused YUV frame interleaved per pixel (Y, U, V of pixel 0,
// then of pixel 1, ...).
//
// Owns: GpuPackWireInfo, its kernel description and its launch. Depends on:
// the GPU runtime's client and kernel descriptions. Thread safety: records and
// descriptions are values; a launch uses the caller's client, which one
// thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/checked_size.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels {

// Argument record of gpu_pack_wire, described field by field in record_table
// (gpu_pack_wire.cpp). Sample t of the read-back sequence is lane t / outer of pixel t mod outer
// when split_planes is set, else lane t mod outer of pixel t / outer.
struct GpuPackWireInfo {
  uint32_t pixels = 0;            // compile-time: width x height
  uint32_t channels = 0;          // compile-time: real channels, 1 to 3
  uint32_t stored_ch = 0;         // compile-time: lanes per pixel in src, 1, 2 or 4
  uint32_t outer = 0;             // compile-time: divisor splitting a sample index
  bool split_planes = false;      // compile-time: planes one after another
  uint32_t samples_per_word = 0;  // compile-time: 4 at 8 bits, 2 at 10 and 12 bits
  uint32_t words = 0;             // compile-time: ceil(pixels x channels / samples_per_word)
  uint32_t total_threads = 0;     // compile-time: grid-stride step, workgroups x 256

  // The record of a stream's read-back: outer = pixels and split planes for
  // two channels, outer = channels otherwise. Refused when the frame's wire
  // words do not fit 32 bits.
  static gpu::GpuResult<GpuPackWireInfo> for_frame(CheckedSize pixels, uint32_t channels,
                                                   uint32_t samples_per_word);
  friend bool operator==(const GpuPackWireInfo&, const GpuPackWireInfo&) = default;
};

// What a launch binds and passes.
struct GpuPackWireArgs {
  gpu::BufferView src, dst;
  float max_value = 0.0f;
};

RecordTable<GpuPackWireArgs> record_table(const GpuPackWireInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const GpuPackWireInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const GpuPackWireInfo& info);

// Queues one pack: (total_threads / 256) workgroups of 256 threads.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const GpuPackWireInfo& info,
                            const GpuPackWireArgs& args);

}  // namespace lumivex::core::kernels
