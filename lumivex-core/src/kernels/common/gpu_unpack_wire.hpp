// gpu_unpack_wire: converts the wire words of one uploaded frame into one slot
// of a stream's frame ring: every real sample becomes sample / max as a 32-bit
// float, every spare lane 0.0. Serves luma (1 channel), chroma (2) and fused
// YUV (3 channels in 4 lanes) streams; the upload carries the planes one after
// another.
//
// Owns: GpuUnpackWireInfo, its kernel description and its launch. Depends on:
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

// Argument record of gpu_unpack_wire, described field by field in
// record_table (gpu_unpack_wire.cpp).
struct GpuUnpackWireInfo {
  uint32_t pixels = 0;            // compile-time: width x height
  uint32_t channels = 0;          // compile-time: real channels, 1 to 3
  uint32_t stored_ch = 0;         // compile-time: lanes per pixel, 1, 2 or 4
  uint32_t samples_per_word = 0;  // compile-time: 4 at 8 bits, 2 at 10 and 12 bits
  uint32_t elements = 0;          // compile-time: floats to write, pixels x stored_ch
  uint32_t total_threads = 0;     // compile-time: grid-stride step, workgroups x 256

  // Refused when the frame's floats do not fit 32 bits.
  static gpu::GpuResult<GpuUnpackWireInfo> for_frame(CheckedSize pixels, uint32_t channels,
                                                     uint32_t samples_per_word);
  friend bool operator==(const GpuUnpackWireInfo&, const GpuUnpackWireInfo&) = default;
};

// What a launch binds and passes.
struct GpuUnpackWireArgs {
  gpu::BufferView src, dst;
  float max_value = 0.0f;
  uint32_t dst_offset = 0;
};

RecordTable<GpuUnpackWireArgs> record_table(const GpuUnpackWireInfo& info);

// The record's compile-time fields as text, for diagnostics.
std::string debug_text(const GpuUnpackWireInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const GpuUnpackWireInfo& info);

// Queues one unpack: (total_threads / 256) workgroups of 256 threads.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const GpuUnpackWireInfo& info,
                            const GpuUnpackWireArgs& args);

}  // namespace lumivex::core::kernels
