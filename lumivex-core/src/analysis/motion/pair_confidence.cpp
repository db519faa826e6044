/*
 * Fills the confidence arguments with neutral values for streams that keep none, binding one
 * shared float as both fields so that the launch still has valid views.
 */
#include "analysis/motion/pair_confidence.hpp"

namespace lumivex::core::analysis::motion {

PairConfidence pair_confidence_placeholder(const gpu::GpuBuffer& placeholder) {
  const gpu::BufferView one = model::float_view(placeholder, 1);
  return PairConfidence{.conf_fwd = one,
                        .conf_bwd = one,
                        .step = 1,
                        .blocks_x = 1,
                        .blocks_y = 1,
                        .inner_x = 1,
                        .inner_y = 1,
                        .use_confidence = false};
}

}  // namespace lumivex::core::analysis::motion
