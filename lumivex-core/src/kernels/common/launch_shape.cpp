/*
 * Turns the sizes in a kernel record into launch grids, element types and debug text, or into a
 * fault when they cannot be used. Faults raised here go through record_fault, so their messages
 * open with the kernel's name. element_total_threads gives a thread count, and element_grid checks
 * such a count and divides it back into workgroups. check_frame runs check_size, which runs
 * pixel_elem and then check_nonempty, and the first failure ends the chain.
 */
#include "kernels/common/launch_shape.hpp"

#include <algorithm>

#include "kernels/common/record_checks.hpp"
#include "lumivex/checked_size.hpp"

namespace lumivex::core::kernels {

uint32_t element_groups(uint64_t count) {
  const uint64_t groups = ceil_div<uint64_t>(count, kElementGroupSize);
  // Clamping before the cast keeps the value within 32 bits: 1000 items give 4 groups, while
  // 20,000,000 items would need 78,125 and get 65535, so some threads must loop over more than one
  // item.
  return static_cast<uint32_t>(std::clamp<uint64_t>(groups, 1, kMaxElementGroups));
}

// The product peaks at 65535 * 256 = 16,776,960, so it cannot overflow.
uint32_t element_total_threads(uint64_t count) { return element_groups(count) * kElementGroupSize; }

FieldText& FieldText::add(std::string_view name, const std::string& value) {
  // The constructor leaves the text at an open brace, so the first field needs only a space and
  // later ones a comma.
  text_ += first_ ? " " : ", ";
  first_ = false;
  text_ += name;
  text_ += ": ";
  text_ += value;
  return *this;
}

FieldText& FieldText::field(std::string_view name, uint64_t value) {
  return add(name, std::to_string(value));
}

FieldText& FieldText::flag(std::string_view name, bool value) {
  return add(name, value ? "true" : "false");
}

FieldText& FieldText::text(std::string_view name, std::string_view value) {
  return add(name, std::string(value));
}

std::unexpected<gpu::GpuFault> record_fault(std::string_view kernel, const std::string& what) {
  return gpu::fault(gpu::GpuFault::Kind::InvalidArgument,
                    "kernel " + std::string(kernel) + ": " + what);
}

gpu::GpuResult<uint32_t> record_u32(std::string_view kernel, CheckedSize value,
                                    std::string_view what) {
  if (const auto fits = value.as<uint32_t>()) return *fits;
  return record_fault(kernel, std::string(what) + " do not fit 32-bit indices");
}

gpu::GpuResult<gpu::LaunchGrid> element_grid(std::string_view kernel, uint64_t bound,
                                             uint32_t total_threads) {
  // Zero needs its own test because 0 % 256 is 0 and would pass as a whole number of groups.
  if (total_threads == 0 || total_threads % kElementGroupSize != 0 ||
      total_threads / kElementGroupSize > kMaxElementGroups) {
    return record_fault(kernel, "total_threads=" + std::to_string(total_threads) +
                                    " is not a whole number of 256-thread workgroups between 1 "
                                    "and 65535");
  }
  // The grid-stride index is a 32-bit unsigned value: past 2^32 it would wrap
  // below the bound and the loop would not end.
  if (bound + total_threads > (uint64_t{1} << 32)) {
    return record_fault(kernel, "a loop over " + std::to_string(bound) + " elements with step " +
                                    std::to_string(total_threads) + " does not fit 32-bit indices");
  }
  return gpu::LaunchGrid{.x = total_threads / kElementGroupSize, .y = 1, .z = 1};
}

gpu::LaunchGrid image_grid(uint32_t width, uint32_t height, gpu::GroupDims group) {
  // Rounding up covers the edge pixels: 1920x1080 with 16x16 groups gives 120 x 68.
  return gpu::LaunchGrid{.x = ceil_div(width, group.x), .y = ceil_div(height, group.y), .z = 1};
}

gpu::GpuResult<gpu::ElemType> pixel_elem(std::string_view kernel, uint64_t n) {
  switch (n) {
    case 1:
      return gpu::ElemType::Float;
    case 2:
      return gpu::ElemType::Vec2;
    case 4:
      return gpu::ElemType::Vec4;
    default:
      return record_fault(kernel, "n=" + std::to_string(n) + " must be 1, 2 or 4 lanes");
  }
}

gpu::ElemType pixel_elem_of(uint64_t n) {
  return n == 2 ? gpu::ElemType::Vec2 : n == 4 ? gpu::ElemType::Vec4 : gpu::ElemType::Float;
}

gpu::GpuResult<void> check_size(std::string_view kernel, uint64_t n, uint32_t width,
                                uint32_t height) {
  // Only the fault matters here; the element type is dropped.
  if (auto elem = pixel_elem(kernel, n); !elem) return std::unexpected(elem.error());
  return check_nonempty(kernel, width, height);
}

gpu::GpuResult<void> check_frame(std::string_view kernel, uint64_t n, uint32_t channels,
                                 uint32_t width, uint32_t height) {
  if (auto ok = check_size(kernel, n, width, height); !ok) return ok;
  // With n=4, channels=4 fails the cap of 3; with n=2, channels=3 passes the cap but exceeds n.
  if (channels < 1 || channels > 3 || channels > n) {
    return record_fault(kernel, "channels=" + std::to_string(channels) +
                                    " must be 1 to 3 and at most n=" + std::to_string(n));
  }
  return {};
}

}  // namespace lumivex::core::kernels
