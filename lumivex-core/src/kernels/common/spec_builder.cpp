/*
 * Starts a kernel description with its name, group and three leading constants.
 */
#include "kernels/common/spec_builder.hpp"

#include <utility>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels {

gpu::KernelSpec exact_frame_spec(std::string name, gpu::GroupDims group, uint64_t n, uint32_t width,
                                 uint32_t height) {
  gpu::KernelSpec spec;
  spec.name = std::move(name);
  spec.group = group;
  // SpecWriter in record_table.hpp inserts its constants ahead of these, which keep their relative
  // order.
  spec.consts = {const_int("LANES", static_cast<int64_t>(n)), const_u32("WIDTH", width),
                 const_u32("HEIGHT", height)};
  spec.exact = true;
  return spec;
}

}  // namespace lumivex::core::kernels
