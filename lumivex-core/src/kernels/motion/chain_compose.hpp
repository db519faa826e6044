// nlm_mc_chain_compose: the vector field from the centre frame to a neighbour
// `steps` frames away, composed from the adjacent-pair fields of the pair
// ring. Each block walks from the centre of its cell: at each hop it looks up
// the vector of the block under its point (the lookup clamped into the frame,
// the point itself never), adds it to its sum and moves by it.
//
// Owns: NlmMcChainComposeInfo, its arguments and the kernel NlmMcChainCompose
// (kernel.hpp). Depends on: the GPU runtime's kernel descriptions and the
// motion launcher. Thread safety: records and descriptions are values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/common/kernel.hpp"
#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels::motion {
struct NlmMcChainCompose;

// Walks of each direction and length are their own compiled kernels; the
// first pair slot is a run-time value.
struct NlmMcChainComposeInfo {
  using Kernel = NlmMcChainCompose;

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

// dir_len >= 2 x blocks_x x blocks_y and slot_len >= dir_len + 2 x blocks_x x
// blocks_y keep every read inside the ring.
struct NlmMcChainComposeArgs {
  gpu::BufferView pair_ring;
  gpu::BufferView mv_field;
  Scalar<uint32_t> start_pair_slot;
};

struct NlmMcChainCompose {
  using Args = NlmMcChainComposeArgs;
  static constexpr std::string_view kName = "nlm_mc_chain_compose";

  static void table(auto& t, auto& info) {
    using A = NlmMcChainComposeArgs;
    t.record("NlmMcChainComposeInfo");
    t.flag("forward", info.forward, as_bool("FORWARD"));
    t.field("steps", info.steps, as_uint("STEPS"));
    t.field("pair_ring_slots", info.pair_ring_slots, as_uint("PAIR_RING_SLOTS"));
    t.field("dir_len", info.dir_len, as_uint("DIR_LEN"));
    t.field("slot_len", info.slot_len, as_uint("SLOT_LEN"));
    t.field("step", info.step, as_uint("STEP"));
    t.field("width", info.width, as_uint("WIDTH"));
    t.field("height", info.height, as_uint("HEIGHT"));
    t.field("blocks_x", info.blocks_x, as_uint("BLOCKS_X"));
    t.field("blocks_y", info.blocks_y, as_uint("BLOCKS_Y"));
    t.buffer("pair_ring", gpu::ElemType::Int, gpu::Access::ReadOnly, &A::pair_ring,
             "int [pair_ring_slots x slot_len]: the whole pair ring",
             Extent{.elements = uint64_t{info.pair_ring_slots} * info.slot_len});
    t.buffer("mv_field", gpu::ElemType::Int, gpu::Access::WriteOnly, &A::mv_field,
             "int [2 x blocks_x x blocks_y]: the neighbour's field",
             Extent{.elements = 2 * uint64_t{info.blocks_x} * info.blocks_y});
    t.scalar("start_pair_slot", &A::start_pair_slot, "pair slot of the first hop");
  }
  // Refuses empty grids and a ring geometry that would read past the ring.
  static gpu::GpuResult<gpu::KernelSpec> describe(const NlmMcChainComposeInfo& info);
  // One single-thread workgroup per block.
  static constexpr gpu::GroupDims kGroup{.x = 1, .y = 1, .z = 1};
  static gpu::LaunchGrid grid(const NlmMcChainComposeInfo& info) {
    return {.x = info.blocks_x, .y = info.blocks_y, .z = 1};
  }
};

}  // namespace lumivex::core::kernels::motion
