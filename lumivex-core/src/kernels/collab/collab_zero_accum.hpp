// collab_zero_accum: clears the collaborative accumulators of one ring slot,
// its pixels x V values of `accum` (V = stored_ch, or stored_ch - 1 in the
// packed layout) and its pixels entries of `wsum` (32-bit weights, or the
// packed layout's 64-bit words; the wide layout's entries are all 64-bit), in
// one launch, before the first pass that adds into that slot.
//
// Owns: CollabZeroAccumInfo, CollabZeroAccumArgs and the kernel CollabZeroAccum
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions, the element
// launch shape. Thread safety: records and descriptions are values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "kernels/collab/aggregate.hpp"
#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "lumivex/checked_size.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::collab {

struct CollabZeroAccum;

struct CollabZeroAccumInfo {
  using Kernel = CollabZeroAccum;

  uint32_t pixels = 0;         // compile-time: P, pixels of one frame
  uint32_t stored_ch = 1;      // compile-time: S, accum values per pixel (1, 2 or 4)
  uint32_t total_threads = 0;  // compile-time: grid-stride step, workgroups x 256
  // compile-time: the accumulators' layout (kernels/collab/aggregate.hpp)
  AccumLayout layout = AccumLayout::Pair;

  // The record for frames of `pixels` pixels: min(ceil(P max(V, 1) / 256),
  // 65535) workgroups of 256, V the accum entries of a pixel. Refused when
  // the frame's pixels do not fit 32 bits.
  static gpu::GpuResult<CollabZeroAccumInfo> for_frame(CheckedSize pixels, uint32_t stored_ch,
                                                       AccumLayout layout);
  friend bool operator==(const CollabZeroAccumInfo&, const CollabZeroAccumInfo&) = default;
};

struct CollabZeroAccumArgs {
  gpu::BufferView accum;
  gpu::BufferView wsum;
  Scalar<uint32_t> frame_offset;
};

struct CollabZeroAccum {
  using Args = CollabZeroAccumArgs;
  static constexpr std::string_view kName = "collab_zero_accum";

  static void table(auto& t, auto& info) {
    using A = CollabZeroAccumArgs;
    // The values of one slot, V = stored_ch (pair, wide) or stored_ch - 1
    // (packed) a pixel; 0 where they pass 32 bits (the description refuses
    // that record).
    const bool packed = info.layout == AccumLayout::Packed;
    const uint32_t values = accum_values(info.stored_ch, info.layout);
    const uint32_t slot_values =
        (CheckedSize(info.pixels) * values).template as<uint32_t>().value_or(0);
    t.record("CollabZeroAccumInfo");
    t.field("pixels", info.pixels, as_uint("PIXELS"));
    t.field("stored_ch", info.stored_ch, as_uint("STORED_CH"));
    t.field("total_threads", info.total_threads, as_uint("TOTAL_THREADS"));
    t.field("layout", info.layout, as_int("ACCUM_LAYOUT"));
    if (packed) {
      t.derived(as_uint("ACCUM_VALUES"), values, "V, accum entries of a pixel");
      t.derived(as_uint("SLOT_VALUES"), slot_values, "values of one slot: pixels x V");
      t.derived(as_uint("SLOT_STEPS"), std::max(slot_values, info.pixels),
                "entries a thread steps over: the larger of the values and the words");
    } else {
      t.derived(as_uint("SLOT_VALUES"), slot_values, "values of one slot: pixels x stored_ch");
    }
    // The extents hold one slot; the launch checks the slot it names.
    t.buffer("accum", accum_elem(info.layout), gpu::Access::WriteOnly, &A::accum,
             "int [>= (frame_offset + pixels) x V]: value accumulators (wide: uint64_t words)",
             Extent{.elements = uint64_t{info.pixels} * values,
                    .bytes = accum_entry_bytes(info.layout)});
    t.buffer("wsum", wsum_elem(info.layout), gpu::Access::WriteOnly, &A::wsum,
             "int [>= frame_offset + pixels]: weight accumulators (packed, wide: uint64_t words)",
             Extent{.elements = info.pixels, .bytes = wsum_entry_bytes(info.layout)});
    t.scalar("frame_offset", &A::frame_offset, "first pixel of the slot: slot x pixels");
  }
  static gpu::GpuResult<gpu::KernelSpec> describe(const CollabZeroAccumInfo& info);
  // The clear of the slot starting at pixel frame_offset: total_threads / 256
  // workgroups of 256.
  static gpu::LaunchGrid grid(const CollabZeroAccumInfo& info) {
    return {.x = info.total_threads / kElementGroupSize, .y = 1, .z = 1};
  }
  // Views shorter than the slot that frame_offset names are refused.
  static gpu::GpuResult<void> check(const CollabZeroAccumInfo& info,
                                    const CollabZeroAccumArgs& args);
};

}  // namespace lumivex::core::kernels::collab
