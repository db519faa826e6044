/*
 * Small helpers around kernel launches that turn element counts into byte views, narrow 64-bit
 * sizes to 32 bits or fail, and record successful launches.
 */
#include "model/frame_shape.hpp"

#include <fmt/format.h>

#include "lumivex/checked_size.hpp"
#include "lumivex/core/setup/invariant.hpp"

namespace lumivex::core::model {

gpu::BufferView float_view(const gpu::GpuBuffer& buffer, uint64_t count, uint64_t first) {
  // Views are taken in bytes: 50 floats from float 100 become offset 400, length 200.
  return buffer.view(first * sizeof(float), count * sizeof(float));
}

Result<uint32_t> slot_offset(uint64_t slot, uint64_t per_slot) {
  // The product is checked before narrowing: slot 4 of 2^30 elements starts at 2^32, one past the
  // largest offset, and fails.
  if (const auto offset = (CheckedSize(slot) * per_slot).as<uint32_t>()) return *offset;
  return std::unexpected(broken_invariant(fmt::format(
      "ring slot {} of {} elements starts past the 32-bit offsets stream creation allows", slot,
      per_slot)));
}

Result<uint32_t> index32(CheckedSize value, std::string_view what) {
  if (const auto fits = value.as<uint32_t>()) return *fits;
  return std::unexpected(broken_invariant(
      fmt::format("{} does not fit the 32-bit indices stream creation allows", what)));
}

Result<void> launched(gpu::GpuResult<void> result, std::string_view kernel, LaunchTrace* trace) {
  if (!result) return std::unexpected(result.error().error());
  // Noted only after success, so a failed launch never appears in the trace.
  if (trace != nullptr) trace->note(kernel);
  return {};
}

}  // namespace lumivex::core::model
