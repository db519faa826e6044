#include "model/frame_shape.hpp"

#include <fmt/format.h>

#include <limits>

#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::nlmeans {

gpu::BufferView float_view(const gpu::GpuBuffer& buffer, uint64_t count, uint64_t first) {
  return buffer.view(first * sizeof(float), count * sizeof(float));
}

Result<uint32_t> slot_offset(uint64_t slot, uint64_t per_slot) {
  constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max();
  // slot x per_slot <= kLargest, without forming a product that may wrap.
  if (per_slot != 0 && slot > kLargest / per_slot) {
    return std::unexpected(broken_invariant(fmt::format(
        "ring slot {} of {} elements starts past the 32-bit offsets stream creation allows", slot,
        per_slot)));
  }
  return static_cast<uint32_t>(slot * per_slot);
}

Result<void> launched(gpu::GpuResult<void> result, std::string_view kernel, LaunchTrace* trace) {
  if (!result) return std::unexpected(result.error().error());
  if (trace != nullptr) trace->note(kernel);
  return {};
}

}  // namespace lumivex::core::nlmeans
