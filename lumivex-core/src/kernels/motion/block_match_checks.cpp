#include "kernels/motion/block_match_checks.hpp"

#include <utility>

#include "kernels/common/launch_shape.hpp"
#include "kernels/motion/motion_source.hpp"

namespace lumivex::core::nlmeans::kernels {

gpu::GpuResult<void> check_block_match(std::string_view kernel, uint32_t width, uint32_t height,
                                       uint32_t blksize, uint32_t step, uint32_t search_radius) {
  if (width == 0 || height == 0) {
    return record_fault(kernel, "the plane needs at least one pixel");
  }
  if (blksize == 0 || blksize > kMaxMatchBlksize) {
    return record_fault(kernel, "blksize=" + std::to_string(blksize) +
                                    " must be in 1..=" + std::to_string(kMaxMatchBlksize));
  }
  if (step == 0) return record_fault(kernel, "the block step must be 1 or more");
  if (search_radius > kMaxMatchRadius) {
    return record_fault(kernel, "search_radius=" + std::to_string(search_radius) + " exceeds " +
                                    std::to_string(kMaxMatchRadius));
  }
  return {};
}

gpu::KernelSpec block_match_spec(std::string name, uint32_t blksize, uint32_t search_radius) {
  const uint32_t side = 2 * search_radius + 1;
  gpu::KernelSpec spec;
  spec.name = std::move(name);
  spec.group = {8, 8, 1};
  spec.shared = {{"tile", gpu::ElemType::Float, blksize * blksize},
                 {"sads", gpu::ElemType::Float, side * side}};
  spec.includes = {kClampI32Source, kBlockMatchSource};
  return spec;
}

}  // namespace lumivex::core::nlmeans::kernels
