#include "model/frame_shape.hpp"

namespace lumivex::core::nlmeans {

gpu::BufferView float_view(const gpu::GpuBuffer& buffer, uint64_t count, uint64_t first) {
  return buffer.view(first * sizeof(float), count * sizeof(float));
}

Result<void> launched(gpu::GpuResult<void> result, std::string_view kernel, LaunchTrace* trace) {
  if (!result) return std::unexpected(result.error().error());
  if (trace != nullptr) trace->note(kernel);
  return {};
}

}  // namespace lumivex::core::nlmeans
