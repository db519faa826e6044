#include "kernels/collab/collab_zero_accum.hpp"

#include <algorithm>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/view_checks.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels::collab {

using kernels::check_view_elements;

namespace {

using kernels::record_fault;

// One invocation starts at its absolute index i along x and steps by
// TOTAL_THREADS while i < SLOT_VALUES (pixels x stored_ch): it clears value i
// of the slot and, while i < PIXELS, weight i, so one launch clears both
// arrays of the slot whatever the grid. No shared memory. Plain stores: no
// other work touches the slot while the clear runs, and the launches of one
// client run in order.
constexpr std::string_view kBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  uint values = frame_offset * STORED_CH;
  for (; i < SLOT_VALUES; i += TOTAL_THREADS) {
    accum[values + i] = 0;
    if (i < PIXELS) {
      wsum[frame_offset + i] = 0;
    }
  }
}
)";

// The packed layout alike: value i of the slot while i < SLOT_VALUES
// (pixels x ACCUM_VALUES, none for one channel) and word i while i < PIXELS.
constexpr std::string_view kPackedBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  uint values = frame_offset * ACCUM_VALUES;
  for (; i < SLOT_STEPS; i += TOTAL_THREADS) {
    if (i < SLOT_VALUES) {
      accum[values + i] = 0;
    }
    if (i < PIXELS) {
      wsum[frame_offset + i] = uint64_t(0u);
    }
  }
}
)";

// The wide layout as the pair, in 64-bit words.
constexpr std::string_view kWideBody = R"(
void kernel_main() {
  uint i = gl_GlobalInvocationID.x;
  uint values = frame_offset * STORED_CH;
  for (; i < SLOT_VALUES; i += TOTAL_THREADS) {
    accum[values + i] = uint64_t(0u);
    if (i < PIXELS) {
      wsum[frame_offset + i] = uint64_t(0u);
    }
  }
}
)";

}  // namespace

gpu::GpuResult<CollabZeroAccumInfo> CollabZeroAccumInfo::for_frame(CheckedSize pixels,
                                                                   uint32_t stored_ch,
                                                                   AccumLayout layout) {
  const auto count = kernels::record_u32(Kernel::kName, pixels, "the frame's pixels");
  if (!count) return std::unexpected(count.error());
  const uint32_t per_pixel = std::max(accum_values(stored_ch, layout), 1u);
  return CollabZeroAccumInfo{
      .pixels = *count,
      .stored_ch = stored_ch,
      .total_threads = kernels::element_total_threads(uint64_t{*count} * per_pixel),
      .layout = layout};
}

gpu::GpuResult<gpu::KernelSpec> CollabZeroAccum::describe(const CollabZeroAccumInfo& info) {
  if (info.stored_ch != 1 && info.stored_ch != 2 && info.stored_ch != 4) {
    return record_fault(kName,
                        "stored_ch=" + std::to_string(info.stored_ch) + " must be 1, 2 or 4");
  }
  // Every entry a thread steps over: the values, or the words where a pixel
  // has no value (the packed layout of one channel).
  const uint32_t per_pixel = std::max(accum_values(info.stored_ch, info.layout), 1u);
  const auto values = kernels::record_u32(
      kName, CheckedSize(info.pixels) * per_pixel,
      std::to_string(info.pixels) + " pixels of " + std::to_string(info.stored_ch) + " lanes");
  if (!values) return std::unexpected(values.error());
  if (auto grid = kernels::element_grid(kName, *values, info.total_threads); !grid) {
    return std::unexpected(grid.error());
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {.x = kernels::kElementGroupSize, .y = 1, .z = 1};
  spec.body = info.layout == AccumLayout::Packed ? kPackedBody
              : info.layout == AccumLayout::Wide ? kWideBody
                                                 : kBody;
  return spec;
}

}  // namespace lumivex::core::kernels::collab

namespace lumivex::core::kernels::collab {

gpu::GpuResult<void> CollabZeroAccum::check(const CollabZeroAccumInfo& info,
                                            const CollabZeroAccumArgs& args) {
  const uint64_t end = uint64_t{args.frame_offset.value()} + info.pixels;
  const uint64_t values = accum_values(info.stored_ch, info.layout);
  if (auto ok = check_view_elements(kName, "accum", args.accum, end * values,
                                    accum_entry_bytes(info.layout));
      !ok) {
    return ok;
  }
  return check_view_elements(kName, "wsum", args.wsum, end, wsum_entry_bytes(info.layout));
}

}  // namespace lumivex::core::kernels::collab
