// The motion confidence a pair launch of the main pass reads: the confidence
// fields of the two neighbours the motion stages wrote, on their block grid,
// or a placeholder where the stream keeps no confidence. The motion stages
// hand it out; the temporal main pass consumes it.
//
// Owns: PairConfidence and pair_confidence_placeholder. Depends on: the GPU
// runtime's buffer handle and model/frame_shape.hpp (float views). Thread
// safety: a value and a pure function.
#pragma once

#include <cstdint>

#include "lumivex/gpu/client.hpp"
#include "model/frame_shape.hpp"

namespace lumivex::core::analysis::motion {

// The motion-confidence arguments of one pair launch.
struct PairConfidence {
  gpu::BufferView conf_fwd;  // field of the earlier neighbour, blocks_x x blocks_y floats
  gpu::BufferView conf_bwd;  // field of the later neighbour
  uint32_t step = 1;
  uint32_t blocks_x = 1;
  uint32_t blocks_y = 1;
  // The block columns and rows wholly inside the frame (inner_blocks): the
  // pixels of the blocks past them are judged by the nearest of them.
  uint32_t inner_x = 1;
  uint32_t inner_y = 1;
  bool use_confidence = false;
};

// A stream without confidence fields: both fields bind the one-float
// placeholder, the kernel is built without confidence and the block grid is
// 1 x 1 with step 1, so all its pair launches share one compiled kernel.
PairConfidence pair_confidence_placeholder(const gpu::GpuBuffer& placeholder);

}  // namespace lumivex::core::analysis::motion
