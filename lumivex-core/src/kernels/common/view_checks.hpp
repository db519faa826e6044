// The launch-time check of a kernel's views: a bound view holds at
// least the elements the kernel will index. The kernels index without bounds
// tests, so a view too short for the record's geometry is refused as an error
// of the launch instead of reaching past its buffer on the device.
//
// Owns: check_view_elements. Depends on: the GPU runtime's client types.
// Thread safety: a pure function.
#pragma once

#include <cstdint>
#include <string_view>

#include "lumivex/gpu/client.hpp"

namespace lumivex::core::kernels {

gpu::GpuResult<void> check_view_elements(std::string_view kernel, std::string_view buffer,
                                         const gpu::BufferView& view, uint64_t elements,
                                         uint64_t element_bytes);

}  // namespace lumivex::core::kernels
