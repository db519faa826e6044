// Launch geometry and record checks shared by every kernel family's
// descriptions: element-wise grids (256 threads per workgroup, grid-stride
// loops, at most 65535 workgroups), image grids, the pixel-vector element
// type of a lane count, and the checks every record builder repeats.
//
// Owns: these small helpers. Depends on: the GPU runtime's value types only.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lumivex/checked_size.hpp"
#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::core::kernels {

inline constexpr uint32_t kElementGroupSize = 256;
inline constexpr uint32_t kMaxElementGroups = 65535;

// Workgroups of an element-wise launch over `count` items:
// min(ceil(count / 256), 65535), and 1 when count is 0.
uint32_t element_groups(uint64_t count);
// Threads of that launch, the step of its grid-stride loop.
uint32_t element_total_threads(uint64_t count);

// The grid of an element-wise launch whose record holds `total_threads`, or a
// fault when that is no whole number of workgroups within the limit, or when
// the loop index could wrap past 2^32 (bound + total_threads > 2^32) and so
// never end.
gpu::GpuResult<gpu::LaunchGrid> element_grid(std::string_view kernel, uint64_t bound,
                                             uint32_t total_threads);

// Workgroups covering a width x height frame with blocks of the group's shape.
gpu::LaunchGrid image_grid(uint32_t width, uint32_t height, gpu::GroupDims group);

// Element type of a pixel vector of n lanes (1, 2 or 4); a fault otherwise.
gpu::GpuResult<gpu::ElemType> pixel_elem(std::string_view kernel, uint64_t n);
// The same for a record's table, which names a type for any n (its
// description refuses the others first): Float past them.
gpu::ElemType pixel_elem_of(uint64_t n);

// Checks shared by the image kernels: n in {1, 2, 4} and a frame of at least
// one pixel (the clamped readers need one); check_frame also wants
// 1 <= channels <= min(n, 3).
gpu::GpuResult<void> check_size(std::string_view kernel, uint64_t n, uint32_t width,
                                uint32_t height);
gpu::GpuResult<void> check_frame(std::string_view kernel, uint64_t n, uint32_t channels,
                                 uint32_t width, uint32_t height);

// Compile-time values as the dialect sees them.
inline gpu::ConstValue const_u32(std::string name, uint32_t v) {
  return {.name = std::move(name), .value = v};
}
inline gpu::ConstValue const_int(std::string name, int64_t v) {
  return {.name = std::move(name), .value = v};
}

// Debug text of an argument record: "Name { field: value, ... }" with the
// compile-time fields in record order (buffers and scalars carry nothing
// that a record keeps; a record that lists them too gives them a text).
class FieldText {
 public:
  explicit FieldText(std::string_view record) : text_(record) { text_ += " {"; }
  FieldText& field(std::string_view name, uint64_t value);
  FieldText& flag(std::string_view name, bool value);
  FieldText& text(std::string_view name, std::string_view value);
  std::string done() { return text_ + (first_ ? "}" : " }"); }

 private:
  FieldText& add(std::string_view name, const std::string& value);
  std::string text_;
  bool first_ = true;
};

// An InvalidArgument fault naming the kernel.
std::unexpected<gpu::GpuFault> record_fault(std::string_view kernel, const std::string& what);

// `value`, a length or index a record holds, as 32 bits, or a fault naming
// the kernel and what the value counts when it does not fit them.
gpu::GpuResult<uint32_t> record_u32(std::string_view kernel, CheckedSize value,
                                    std::string_view what);

}  // namespace lumivex::core::kernels
