#include "kernels/common/gpu_unpack_wire.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/wire_format.hpp"

namespace lumivex::core::kernels {

namespace {

// One invocation writes floats i, i + TOTAL_THREADS, ... below ELEMENTS of the
// slot, i being its absolute index along x: lane c = i mod STORED_CH of pixel
// p = i / STORED_CH takes sample c x PIXELS + p, its field masked out of its
// word and divided by max_value; a spare lane takes 0.0. The sample index is
// clamped to the last real sample, so a spare lane never reads past the
// frame and no lane reads the zero fields that complete the last word. No
// shared memory. Before it runs: src holds the frame's words and dst the
// slot at dst_offset.
constexpr std::string_view kBody = R"(
void kernel_main() {
  for (uint i = gl_GlobalInvocationID.x; i < ELEMENTS; i += TOTAL_THREADS) {
    uint p = i / STORED_CH;
    uint c = i % STORED_CH;
    uint e = min(c * PIXELS + p, LAST_SAMPLE);
    uint word = src[e / SAMPLES_PER_WORD];
    uint value = (word >> ((e % SAMPLES_PER_WORD) * FIELD_BITS)) & FIELD_MASK;
    float v = float(value) / max_value;
    if (c < CHANNELS) {
      dst[dst_offset + i] = v;
    } else {
      dst[dst_offset + i] = 0.0f;
    }
  }
}
)";

}  // namespace

gpu::GpuResult<GpuUnpackWireInfo> GpuUnpackWireInfo::for_frame(CheckedSize pixels,
                                                               uint32_t channels,
                                                               uint32_t samples_per_word) {
  const uint32_t stored = stored_lanes(channels);
  const auto count = record_u32(Kernel::kName, pixels, "the frame's pixels");
  if (!count) return std::unexpected(count.error());
  const auto elements =
      record_u32(Kernel::kName, pixels * stored,
                 std::to_string(*count) + " pixels of " + std::to_string(stored) + " lanes");
  if (!elements) return std::unexpected(elements.error());
  return GpuUnpackWireInfo{.pixels = *count,
                           .channels = channels,
                           .stored_ch = stored,
                           .samples_per_word = samples_per_word,
                           .elements = *elements,
                           .total_threads = element_total_threads(*elements)};
}

gpu::GpuResult<gpu::KernelSpec> GpuUnpackWire::describe(const GpuUnpackWireInfo& info) {
  if (auto ok = check_wire_frame(kName, info.pixels, info.channels, info.stored_ch,
                                 info.samples_per_word);
      !ok) {
    return std::unexpected(ok.error());
  }
  if (info.elements != uint64_t{info.pixels} * info.stored_ch) {
    return record_fault(
        kName, "elements=" + std::to_string(info.elements) + " must be pixels x " +
                   "stored_ch = " + std::to_string(uint64_t{info.pixels} * info.stored_ch));
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {.x = kElementGroupSize, .y = 1, .z = 1};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels
