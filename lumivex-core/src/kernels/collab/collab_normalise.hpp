// collab_normalise: turns the collaborative accumulators of one ring slot,
// once every pass that adds into it has run, into an output frame of float
// pixel vectors: per pixel and real channel, (accum x 5) / wsum. A pixel that
// received no weight (wsum 0: no contribution, or contributions that rounded
// to nothing) keeps its source pixel from the same ring slot, never black.
// Spare lanes are 0.0.
//
// Owns: CollabNormaliseInfo, its kernel description and its launch. Depends
// on: the GPU runtime's client and kernel descriptions, the NL-means pixel
// type and launch shape. Thread safety: records and descriptions are values;
// a launch uses the caller's client, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::collab {

struct CollabNormaliseArgs;

// Argument record of collab_normalise, described field by field in
// record_table (collab_normalise.cpp).
struct CollabNormaliseInfo {
  using Args = CollabNormaliseArgs;  // its launch arguments

  uint64_t n = 1;          // lanes per pixel vector: 1, 2 or 4
  uint32_t width = 0;      // compile-time: frame width
  uint32_t height = 0;     // compile-time: frame height
  uint32_t channels = 1;   // compile-time: real channels, 1 to 3, at most n
  uint32_t stored_ch = 1;  // compile-time: accum values per pixel (the stream passes n)

  friend bool operator==(const CollabNormaliseInfo&, const CollabNormaliseInfo&) = default;
};

// What a launch binds and passes.
struct CollabNormaliseArgs {
  gpu::BufferView accum;
  gpu::BufferView wsum;
  gpu::BufferView output;
  gpu::BufferView ring;
  uint32_t frame_offset = 0;
};

RecordTable<CollabNormaliseArgs> record_table(const CollabNormaliseInfo& info);

std::string debug_text(const CollabNormaliseInfo& info);

gpu::GpuResult<gpu::KernelSpec> kernel_spec(const CollabNormaliseInfo& info);

// Queues one normalisation: workgroups of 32 x 8 covering the frame. Refuses
// views shorter than the frame or the slot.
gpu::GpuResult<void> launch(gpu::GpuClient& client, const CollabNormaliseInfo& info,
                            const CollabNormaliseArgs& args);

}  // namespace lumivex::core::kernels::collab
