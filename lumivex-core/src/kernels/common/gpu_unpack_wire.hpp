// gpu_unpack_wire: converts the wire words of one uploaded frame into one slot
// of a stream's frame ring: every real sample becomes sample / max as a 32-bit
// float, every spare lane 0.0. Serves luma (1 channel), chroma (2) and fused
// YUV (3 channels in 4 lanes) streams; the upload carries the planes one after
// another.
//
// Owns: GpuUnpackWireInfo, GpuUnpackWireArgs and the kernel GpuUnpackWire
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions. Thread
// safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels {

struct GpuUnpackWire;

struct GpuUnpackWireInfo {
  using Kernel = GpuUnpackWire;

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

struct GpuUnpackWireArgs {
  gpu::BufferView src, dst;
  Scalar<float> max_value;
  Scalar<uint32_t> dst_offset;
};

struct GpuUnpackWire {
  using Args = GpuUnpackWireArgs;
  static constexpr std::string_view kName = "gpu_unpack_wire";

  static void table(auto& t, auto& info) {
    using A = GpuUnpackWireArgs;
    const uint32_t bits = info.samples_per_word == 0 ? 0 : 32 / info.samples_per_word;
    t.record("GpuUnpackWireInfo");
    t.field("pixels", info.pixels, as_uint("PIXELS"));
    t.field("channels", info.channels, as_uint("CHANNELS"));
    t.field("stored_ch", info.stored_ch, as_uint("STORED_CH"));
    t.field("samples_per_word", info.samples_per_word, as_uint("SAMPLES_PER_WORD"));
    t.field("elements", info.elements, as_uint("ELEMENTS"));
    t.field("total_threads", info.total_threads, as_uint("TOTAL_THREADS"));
    t.derived(as_uint("FIELD_BITS"), bits, "bits of one sample in a wire word");
    t.derived(as_uint("FIELD_MASK"), bits >= 32 ? 0xffffffffu : (1u << bits) - 1u,
              "mask of one sample");
    // In 32 bits, as the record's check keeps it (pixels x stored_ch fits).
    t.derived(as_uint("LAST_SAMPLE"), info.pixels * info.channels - 1u, "the last sample's number");
    t.buffer("src", gpu::ElemType::Uint, gpu::Access::ReadOnly, &A::src,
             "uint [ceil(pixels x channels / samples_per_word)]: the frame's wire words, sample "
             "c x pixels + p = channel c of pixel p",
             Extent{.elements = info.samples_per_word == 0
                                    ? 0
                                    : ceil_div<uint64_t>(uint64_t{info.pixels} * info.channels,
                                                         info.samples_per_word)});
    t.buffer("dst", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dst,
             "float [>= dst_offset + elements]: the whole frame ring; lane c of pixel p of the "
             "slot at dst_offset + p x stored_ch + c",
             Extent{.elements = info.elements});
    t.scalar("max_value", &A::max_value, "largest sample value of the depth: 255, 1023 or 4095");
    t.scalar("dst_offset", &A::dst_offset, "first float of the target slot");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const GpuUnpackWireInfo& info);
  // (total_threads / 256) workgroups of 256 threads.
  static gpu::GpuResult<gpu::LaunchGrid> grid(const GpuUnpackWireInfo& info) {
    return element_grid(kName, info.elements, info.total_threads);
  }
};

}  // namespace lumivex::core::kernels
