#include "kernels/collab/collab_zero_accum.hpp"

#include <array>
#include <string_view>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/view_checks.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels::collab {

using kernels::check_view_elements;

namespace {

using kernels::record_fault;

constexpr std::string_view kName = "collab_zero_accum";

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

// The values of one slot, pixels x stored_ch; 0 where they pass 32 bits (the
// description refuses that record).
uint32_t slot_values(const CollabZeroAccumInfo& info) {
  const auto values = (CheckedSize(info.pixels) * info.stored_ch).as<uint32_t>();
  return values ? *values : 0;
}

constexpr auto kRecord = [](auto& t, const CollabZeroAccumInfo& info) {
  using A = CollabZeroAccumArgs;
  t.record("CollabZeroAccumInfo");
  t.field("pixels", info.pixels, as_uint("PIXELS"));
  t.field("stored_ch", info.stored_ch, as_uint("STORED_CH"));
  t.field("total_threads", info.total_threads, as_uint("TOTAL_THREADS"));
  t.derived(as_uint("SLOT_VALUES"), slot_values(info), "values of one slot: pixels x stored_ch");
  // The extents hold one slot; the launch checks the slot it names.
  t.buffer("accum", gpu::ElemType::Int, gpu::Access::WriteOnly, &A::accum,
           "int [>= (frame_offset + pixels) x stored_ch]: value accumulators",
           Extent{uint64_t{info.pixels} * info.stored_ch});
  t.buffer("wsum", gpu::ElemType::Int, gpu::Access::WriteOnly, &A::wsum,
           "int [>= frame_offset + pixels]: weight accumulators", Extent{info.pixels});
  t.scalar("frame_offset", &A::frame_offset, "first pixel of the slot: slot x pixels");
};

}  // namespace

gpu::GpuResult<CollabZeroAccumInfo> CollabZeroAccumInfo::for_frame(CheckedSize pixels,
                                                                   uint32_t stored_ch) {
  const auto count = kernels::record_u32(kName, pixels, "the frame's pixels");
  if (!count) return std::unexpected(count.error());
  return CollabZeroAccumInfo{
      .pixels = *count,
      .stored_ch = stored_ch,
      .total_threads = kernels::element_total_threads(uint64_t{*count} * stored_ch)};
}

RecordTable<CollabZeroAccumArgs> record_table(const CollabZeroAccumInfo& info) {
  return collect<CollabZeroAccumArgs>(kRecord, info);
}

std::string debug_text(const CollabZeroAccumInfo& info) { return record_text(kRecord, info); }

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const CollabZeroAccumInfo& info) {
  if (info.stored_ch != 1 && info.stored_ch != 2 && info.stored_ch != 4) {
    return record_fault(kName,
                        "stored_ch=" + std::to_string(info.stored_ch) + " must be 1, 2 or 4");
  }
  const auto values = kernels::record_u32(
      kName, CheckedSize(info.pixels) * info.stored_ch,
      std::to_string(info.pixels) + " pixels of " + std::to_string(info.stored_ch) + " lanes");
  if (!values) return std::unexpected(values.error());
  if (auto grid = kernels::element_grid(kName, *values, info.total_threads); !grid) {
    return std::unexpected(grid.error());
  }
  gpu::KernelSpec spec;
  spec.name = kName;
  spec.group = {kernels::kElementGroupSize, 1, 1};
  write_spec(kRecord, info, spec);
  spec.body = kBody;
  return spec;
}

gpu::GpuResult<void> launch(gpu::GpuClient& client, const CollabZeroAccumInfo& info,
                            const CollabZeroAccumArgs& args) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  const uint64_t end = uint64_t{args.frame_offset} + info.pixels;
  if (auto ok = check_view_elements(kName, "accum", args.accum, end * info.stored_ch, 4); !ok) {
    return ok;
  }
  if (auto ok = check_view_elements(kName, "wsum", args.wsum, end, 4); !ok) return ok;
  const gpu::LaunchGrid grid{info.total_threads / kernels::kElementGroupSize, 1, 1};
  return launch_record(client, *spec, grid, kRecord, info, args);
}

}  // namespace lumivex::core::kernels::collab
