// nlm_mc_chain_compose: the vector field from the centre frame to a neighbour
// `steps` frames away, composed from the adjacent-pair fields of the pair
// ring. Each block walks from the centre of its cell: at each hop it looks up
// the vector of the block under its point (the lookup clamped into the frame,
// the point itself never), adds it to its sum and moves by it.
//
// Owns: NlmMcChainComposeInfo, its arguments, description and launch. Depends
// on: the GPU runtime's kernel descriptions and the motion launcher. Thread
// safety: records and descriptions are values; a launch uses the caller's
// launcher, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/common/record_table.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {
struct NlmMcChainComposeArgs;

// Walks of each direction and length are their own compiled kernels; the
// first pair slot is a run-time value.
struct NlmMcChainComposeInfo {
  using Args = NlmMcChainComposeArgs;  // its launch arguments

  bool forward = true;           // compile-time: later frames, direction 0; else direction 1
  uint32_t steps = 0;            // compile-time: hops, the distance in frames
  uint32_t pair_ring_slots = 1;  // compile-time: pair slots in the ring, >= 1
  uint32_t dir_len = 0;          // compile-time: words from a slot's start to its direction 1
  uint32_t slot_len = 0;         // compile-time: words from one slot to the next
  uint32_t step = 1;             // compile-time: block step in pixels, >= 1
  uint32_t width = 0;            // compile-time: frame width
  uint32_t height = 0;           // compile-time: frame height
  uint32_t blocks_x = 1;         // compile-time: block columns, >= 1
  uint32_t blocks_y = 1;         // compile-time: block rows, >= 1

  friend bool operator==(const NlmMcChainComposeInfo&, const NlmMcChainComposeInfo&) = default;
};

// What a launch binds and passes, described field by field in the record's
// table (chain_compose.cpp). dir_len >= 2 x blocks_x x blocks_y and
// slot_len >= dir_len + 2 x blocks_x x blocks_y keep every read inside the
// ring.
struct NlmMcChainComposeArgs {
  gpu::BufferView pair_ring;
  gpu::BufferView mv_field;
  uint32_t start_pair_slot = 0;
};

RecordTable<NlmMcChainComposeArgs> record_table(const NlmMcChainComposeInfo& info);

std::string debug_text(const NlmMcChainComposeInfo& info);

// Refuses empty grids and a ring geometry that would read past the ring.
gpu::GpuResult<gpu::KernelSpec> kernel_spec(const NlmMcChainComposeInfo& info);

// Queues one composition: one single-thread workgroup per block.
gpu::GpuResult<void> launch(MotionLauncher& launcher,
                            const MotionKernel<NlmMcChainComposeInfo>& kernel,
                            const NlmMcChainComposeArgs& args);

}  // namespace lumivex::core::kernels::motion
