#include "analysis/motion/pair_confidence.hpp"

namespace lumivex::core::analysis::motion {

PairConfidence pair_confidence_placeholder(const gpu::GpuBuffer& placeholder) {
  const gpu::BufferView one = model::float_view(placeholder, 1);
  return PairConfidence{one, one, 1, 1, 1, false};
}

}  // namespace lumivex::core::analysis::motion
