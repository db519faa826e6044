#include "kernels/common/gpu_pack_wire.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/wire_format.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels {

namespace {

// One invocation writes words i, i + TOTAL_THREADS, ... below WORDS, i being
// its absolute index along x. Word i gathers samples t = i x SAMPLES_PER_WORD
// + s for s = 0 .. SAMPLES_PER_WORD - 1 (a constant-bound loop): the source
// float of sample min(t, LAST_SAMPLE), a NaN taken as 0, clamped to [0, 1],
// times max_value, plus 0.5, truncated and masked to its field, at bit
// s x FIELD_BITS; a sample past the frame (t >= TOTAL_SAMPLES) is 0. The
// scale and the rounding offset are separate operations (the kernel is exact).
// No shared memory. Before it runs: src holds the finished frame.
constexpr std::string_view kBody = R"(
void kernel_main() {
  for (uint i = gl_GlobalInvocationID.x; i < WORDS; i += TOTAL_THREADS) {
    uint base = i * SAMPLES_PER_WORD;
    uint word = 0u;
    for (uint s = 0u; s < SAMPLES_PER_WORD; ++s) {
      uint t = base + s;
      uint e = min(t, LAST_SAMPLE);
      uint q = e / OUTER;
      uint r = e % OUTER;
#if SPLIT_PLANES
      uint idx = r * STORED_CH + q;
#else
      uint idx = q * STORED_CH + r;
#endif
      float v = src[idx];
      // NaN: exponent all ones and a nonzero fraction. Tested on the bits,
      // which no fast-math assumption can fold away.
      if ((floatBitsToUint(v) & 2147483647u) > 2139095040u) {
        v = 0.0f;
      }
      PRECISE float scaled = clamp(v, 0.0f, 1.0f) * max_value;
      scaled = scaled + 0.5f;
      uint value = uint(scaled) & FIELD_MASK;
      if (t >= TOTAL_SAMPLES) {
        value = 0u;
      }
      word = word | (value << (s * FIELD_BITS));
    }
    dst[i] = word;
  }
}
)";

}  // namespace

gpu::GpuResult<GpuPackWireInfo> GpuPackWireInfo::for_frame(CheckedSize pixels_in, uint32_t channels,
                                                           uint32_t samples_per_word) {
  const auto pixels = record_u32(Kernel::kName, pixels_in, "the frame's pixels");
  if (!pixels) return std::unexpected(pixels.error());
  const CheckedSize samples = pixels_in * channels;
  const auto words = samples_per_word == 0
                         ? gpu::GpuResult<uint32_t>(0)
                         : record_u32(Kernel::kName, samples.ceil_div(samples_per_word),
                                      "the wire words of " + std::to_string(*pixels) +
                                          " pixels of " + std::to_string(channels) + " channels");
  if (!words) return std::unexpected(words.error());
  return GpuPackWireInfo{.pixels = *pixels,
                         .channels = channels,
                         .stored_ch = stored_lanes(channels),
                         .outer = channels == 2 ? *pixels : channels,
                         .split_planes = channels == 2,
                         .samples_per_word = samples_per_word,
                         .words = *words,
                         .total_threads = element_total_threads(*words)};
}

gpu::GpuResult<gpu::KernelSpec> GpuPackWire::describe(const GpuPackWireInfo& info) {
  if (auto ok = check_wire_frame(kName, info.pixels, info.channels, info.stored_ch,
                                 info.samples_per_word);
      !ok) {
    return std::unexpected(ok.error());
  }
  const uint64_t samples = uint64_t{info.pixels} * info.channels;
  if (info.words != ceil_div<uint64_t>(samples, info.samples_per_word)) {
    return record_fault(kName, "words=" + std::to_string(info.words) + " must be ceil(" +
                                   std::to_string(samples) + " / " +
                                   std::to_string(info.samples_per_word) + ")");
  }
  // outer splits a sample index into (lane, pixel) or (pixel, lane); any other
  // divisor would read outside the frame.
  const uint32_t outer = info.split_planes ? info.pixels : info.channels;
  if (info.outer != outer) {
    return record_fault(kName, "outer=" + std::to_string(info.outer) + " must be " +
                                   std::to_string(outer) +
                                   (info.split_planes ? " (pixels) with split planes"
                                                      : " (channels) without split planes"));
  }
  if (auto total = record_u32(kName, CheckedSize(samples), "the frame's samples"); !total) {
    return std::unexpected(total.error());
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {.x = kElementGroupSize, .y = 1, .z = 1};
  spec.body = kBody;
  spec.exact = true;
  return spec;
}

}  // namespace lumivex::core::kernels
