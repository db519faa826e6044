// collab_zero_accum: clears the collaborative accumulators of one ring slot,
// its pixels x stored_ch values of `accum` and its pixels weights of `wsum`,
// in one launch, before the first pass that adds into that slot.
//
// Owns: CollabZeroAccumInfo, its kernel description and its launch. Depends
// on: the GPU runtime's client and kernel descriptions, the NL-means element
// launch shape. Thread safety: records and descriptions are values; a launch
// uses the caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/checked_size.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::collab {

struct CollabZeroAccumArgs;

// Argument record of collab_zero_accum, described field by field in
// record_table (collab_zero_accum.cpp).
struct CollabZeroAccumInfo {
  using Args = CollabZeroAccumArgs;  // its launch arguments

  uint32_t pixels = 0;         // compile-time: P, pixels of one frame
  uint32_t stored_ch = 1;      // compile-time: S, accum values per pixel (1, 2 or 4)
  uint32_t total_threads = 0;  // compile-time: grid-stride step, workgroups x 256

  // The record for frames of `pixels` pixels: min(ceil(P S / 256), 65535)
  // workgroups of 256. Refused when the frame's pixels do not fit 32 bits.
  static gpu::GpuResult<CollabZeroAccumInfo> for_frame(CheckedSize pixels, uint32_t stored_ch);
  friend bool operator==(const CollabZeroAccumInfo&, const CollabZeroAccumInfo&) = default;
};

// What a launch binds and passes.
struct CollabZeroAccumArgs {
  gpu::BufferView accum;
  gpu::BufferView wsum;
  uint32_t frame_offset = 0;
};

RecordTable<CollabZeroAccumArgs> record_table(const CollabZeroAccumInfo& info);

std::string debug_text(const CollabZeroAccumInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const CollabZeroAccumInfo& info);

// Queues the clear of the slot starting at pixel frame_offset: total_threads
// / 256 workgroups of 256. Refuses views shorter than the slot.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const CollabZeroAccumInfo& info,
                            const CollabZeroAccumArgs& args);

}  // namespace lumivex::core::kernels::collab
