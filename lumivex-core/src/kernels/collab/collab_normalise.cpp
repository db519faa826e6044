#include "kernels/collab/collab_normalise.hpp"

#include <string_view>

#include "kernels/common/helpers.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/common/view_checks.hpp"

namespace lumivex::core::kernels::collab {

using kernels::check_view_elements;

namespace {

using kernels::record_fault;

// How a layout's accumulators are read (kernels/collab/aggregate.hpp): the
// weight sum of pixel q and channel c's value sum, of type ACCUM_SUM, the
// same integers in every layout wherever they fit 32 bits, so the same
// floats.
constexpr std::string_view kPairReads = R"(
#define ACCUM_SUM int
int weight_sum(uint q) {
  return wsum[q];
}
int value_sum(uint q, uint c) {
  return accum[q * STORED_CH + c];
}
)";

// Packed: the weight and channel 0's value are the low and high halves of
// the pixel's word, the other channels' values entries c - 1 of its
// ACCUM_VALUES in accum.
constexpr std::string_view kPackedReads = R"(
#define ACCUM_SUM int
int weight_sum(uint q) {
  return int(uint(wsum[q]));
}
int value_sum(uint q, uint c) {
  if (c == 0u) {
    return int(uint(wsum[q] >> 32));
  }
  return accum[q * ACCUM_VALUES + c - 1u];
}
)";

// Wide: the pair's entries as 64-bit words, the value sums in two's
// complement.
constexpr std::string_view kWideReads = R"(
#define ACCUM_SUM int64_t
int64_t weight_sum(uint q) {
  return int64_t(wsum[q]);
}
int64_t value_sum(uint q, uint c) {
  return int64_t(accum[q * STORED_CH + c]);
}
)";

// One invocation normalises pixel (x, y), its absolute index along x and y;
// threads outside the frame return at once. With w = weight_sum(q), q =
// frame_offset + y x WIDTH + x: lane c < CHANNELS is (float(value_sum(q, c))
// x 5) / float(w), product first, when w != 0 (a negative sum is divided by
// too), else lane c of the ring's pixel q, the slot's source. Spare lanes
// are 0.0. No shared memory. Before it runs: every pass that adds into the
// slot has been launched on the same client.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  if (x >= WIDTH || y >= HEIGHT) {
    return;
  }
  uint p = y * WIDTH + x;
  uint q = frame_offset + p;
  ACCUM_SUM w = weight_sum(q);
  PIX source = ring[q];
  PIX res = PIX(0.0f);
#if LANES == 1
  if (w != ACCUM_SUM(0)) {
    res = (float(value_sum(q, 0u)) * 5.0f) / float(w);
  } else {
    res = source;
  }
#else
  for (uint c = 0u; c < CHANNELS; ++c) {
    if (w != ACCUM_SUM(0)) {
      res[c] = (float(value_sum(q, c)) * 5.0f) / float(w);
    } else {
      res[c] = source[c];
    }
  }
#endif
  output[p] = res;
}
)";

// P = width x height; PIX is a vector of n float lanes.

}  // namespace

gpu::GpuResult<gpu::KernelSpec> CollabNormalise::describe(const CollabNormaliseInfo& info) {
  if (auto ok = kernels::check_frame(kName, info.n, info.channels, info.width, info.height); !ok) {
    return std::unexpected(ok.error());
  }
  if (info.stored_ch < info.channels || info.stored_ch > 4) {
    return record_fault(kName, "stored_ch=" + std::to_string(info.stored_ch) + " must hold the " +
                                   std::to_string(info.channels) + " channels and be at most 4");
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = kGroup;
  spec.includes = {kernels::kPixelSource, info.layout == AccumLayout::Packed ? kPackedReads
                                          : info.layout == AccumLayout::Wide ? kWideReads
                                                                             : kPairReads};
  spec.body = kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::collab

namespace lumivex::core::kernels::collab {

gpu::GpuResult<void> CollabNormalise::check(const CollabNormaliseInfo& info,
                                            const CollabNormaliseArgs& args) {
  const uint64_t pixels = uint64_t{info.width} * info.height;
  const uint64_t end = uint64_t{args.frame_offset.value()} + pixels;
  const uint64_t pix_bytes = 4 * info.n;
  const uint64_t values = accum_values(info.stored_ch, info.layout);
  if (auto ok = check_view_elements(kName, "accum", args.accum, end * values,
                                    accum_entry_bytes(info.layout));
      !ok) {
    return ok;
  }
  if (auto ok = check_view_elements(kName, "wsum", args.wsum, end, wsum_entry_bytes(info.layout));
      !ok) {
    return ok;
  }
  if (auto ok = check_view_elements(kName, "output", args.output, pixels, pix_bytes); !ok) {
    return ok;
  }
  return check_view_elements(kName, "ring", args.ring, end, pix_bytes);
}

}  // namespace lumivex::core::kernels::collab
