/*
 * Compares the whole elements a view holds with the count a launch indexes, and words the fault.
 */
#include "kernels/common/view_checks.hpp"

#include <string>

namespace lumivex::core::kernels {

gpu::GpuResult<void> check_view_elements(std::string_view kernel, std::string_view buffer,
                                         const gpu::BufferView& view, uint64_t elements,
                                         uint64_t element_bytes) {
  // Dividing keeps elements * element_bytes from overflowing 64 bits; a partial last element does
  // not count, so 1027 bytes hold 256 floats. element_bytes must not be 0.
  if (view.size / element_bytes >= elements) return {};
  return gpu::fault(gpu::GpuFault::Kind::InvalidArgument,
                    "kernel " + std::string(kernel) + ": buffer " + std::string(buffer) +
                        " binds " + std::to_string(view.size) + " bytes, the launch indexes " +
                        std::to_string(elements) + " elements of " + std::to_string(element_bytes) +
                        " bytes");
}

}  // namespace lumivex::core::kernels
