// gpu_pack_wire: turns one finished frame of float lanes into wire words for
// read-back: each real sample is clamped to [0, 1], scaled to the depth's
// range, rounded half up and packed; spare lanes are dropped and the fields
// past the last sample are 0. A NaN sample packs to 0, and every sample is
// masked to its field, so one bad value never spills into its neighbours.
// Read-back order: a luma plane row by row; a chroma frame as its U plane then
// its V plane; a fused YUV frame interleaved per pixel (Y, U, V of pixel 0,
// then of pixel 1, ...).
//
// Owns: GpuPackWireInfo, GpuPackWireArgs and the kernel GpuPackWire
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions. Thread
// safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels {

struct GpuPackWire;

// Sample t of the read-back sequence is lane t / outer of pixel t mod outer
// when split_planes is set, else lane t mod outer of pixel t / outer.
struct GpuPackWireInfo {
  using Kernel = GpuPackWire;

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

struct GpuPackWireArgs {
  gpu::BufferView src, dst;
  Scalar<float> max_value;
};

struct GpuPackWire {
  using Args = GpuPackWireArgs;
  static constexpr std::string_view kName = "gpu_pack_wire";

  static void table(auto& t, auto& info) {
    using A = GpuPackWireArgs;
    const uint32_t bits = info.samples_per_word == 0 ? 0 : 32 / info.samples_per_word;
    // describe refuses a frame whose samples 32 bits cannot number first.
    const uint32_t samples =
        (CheckedSize(info.pixels) * info.channels).template as<uint32_t>().value_or(0);
    t.record("GpuPackWireInfo");
    t.field("pixels", info.pixels, as_uint("PIXELS"));
    t.field("channels", info.channels, as_uint("CHANNELS"));
    t.field("stored_ch", info.stored_ch, as_uint("STORED_CH"));
    // A divisor of at least 1, whatever the record holds.
    t.field("outer", info.outer, as_uint("OUTER"), info.outer == 0 ? 1u : info.outer);
    t.flag("split_planes", info.split_planes, as_bool("SPLIT_PLANES"));
    t.field("samples_per_word", info.samples_per_word, as_uint("SAMPLES_PER_WORD"));
    t.field("words", info.words, as_uint("WORDS"));
    t.field("total_threads", info.total_threads, as_uint("TOTAL_THREADS"));
    t.derived(as_uint("FIELD_BITS"), bits, "bits of one sample in a wire word");
    t.derived(as_uint("FIELD_MASK"), bits >= 32 ? 0xffffffffu : (1u << bits) - 1u,
              "mask of one sample");
    t.derived(as_uint("TOTAL_SAMPLES"), samples, "samples of the frame");
    t.derived(as_uint("LAST_SAMPLE"), samples - 1u, "the last sample's number");
    t.buffer("src", gpu::ElemType::Float, gpu::Access::ReadOnly, &A::src,
             "float [>= pixels x stored_ch]: the finished frame; lane c of pixel p at "
             "p x stored_ch + c",
             Extent{.elements = uint64_t{info.pixels} * info.stored_ch});
    t.buffer("dst", gpu::ElemType::Uint, gpu::Access::WriteOnly, &A::dst,
             "uint [>= words]: the wire buffer", Extent{.elements = info.words});
    t.scalar("max_value", &A::max_value, "largest sample value of the depth: 255, 1023 or 4095");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const GpuPackWireInfo& info);
  // (total_threads / 256) workgroups of 256 threads.
  static gpu::GpuResult<gpu::LaunchGrid> grid(const GpuPackWireInfo& info) {
    return element_grid(kName, info.words, info.total_threads);
  }
};

}  // namespace lumivex::core::kernels
