#include "kernels/common/gpu_unpack_wire.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/wire_format.hpp"

namespace lumivex::core::kernels {

namespace {

constexpr std::string_view kName = "gpu_unpack_wire";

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

constexpr auto kRecord = [](auto& t, const GpuUnpackWireInfo& info) {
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
  t.buffer(
      "src", gpu::ElemType::Uint, gpu::Access::ReadOnly, &A::src,
      "uint [ceil(pixels x channels / samples_per_word)]: the frame's wire words, sample "
      "c x pixels + p = channel c of pixel p",
      Extent{info.samples_per_word == 0 ? 0
                                        : ceil_div<uint64_t>(uint64_t{info.pixels} * info.channels,
                                                             info.samples_per_word)});
  t.buffer("dst", gpu::ElemType::Float, gpu::Access::WriteOnly, &A::dst,
           "float [>= dst_offset + elements]: the whole frame ring; lane c of pixel p of the "
           "slot at dst_offset + p x stored_ch + c",
           Extent{info.elements});
  t.scalar("max_value", &A::max_value, "largest sample value of the depth: 255, 1023 or 4095");
  t.scalar("dst_offset", &A::dst_offset, "first float of the target slot");
};

}  // namespace

gpu::GpuResult<GpuUnpackWireInfo> GpuUnpackWireInfo::for_frame(CheckedSize pixels,
                                                               uint32_t channels,
                                                               uint32_t samples_per_word) {
  const uint32_t stored = stored_lanes(channels);
  const auto count = record_u32(kName, pixels, "the frame's pixels");
  if (!count) return std::unexpected(count.error());
  const auto elements =
      record_u32(kName, pixels * stored,
                 std::to_string(*count) + " pixels of " + std::to_string(stored) + " lanes");
  if (!elements) return std::unexpected(elements.error());
  return GpuUnpackWireInfo{.pixels = *count,
                           .channels = channels,
                           .stored_ch = stored,
                           .samples_per_word = samples_per_word,
                           .elements = *elements,
                           .total_threads = element_total_threads(*elements)};
}

RecordTable<GpuUnpackWireArgs> record_table(const GpuUnpackWireInfo& info) {
  return collect<GpuUnpackWireArgs>(kRecord, info);
}

std::string debug_text(const GpuUnpackWireInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const GpuUnpackWireInfo& info) {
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
  spec.group = {kElementGroupSize, 1, 1};
  write_spec(kRecord, info, spec);
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const GpuUnpackWireInfo& info,
                            const GpuUnpackWireArgs& args) {
  auto grid = element_grid(kName, info.elements, info.total_threads);
  if (!grid) return std::unexpected(grid.error());
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  return launch_record(client, *spec, *grid, kRecord, info, args);
}

}  // namespace lumivex::core::kernels
