#include "model/frame_shape.hpp"

namespace lumivex::core::nlmeans {

gpu::BufferView float_view(const gpu::GpuBuffer& buffer, uint64_t count, uint64_t first) {
  return buffer.view(first * sizeof(float), count * sizeof(float));
}

}  // namespace lumivex::core::nlmeans
