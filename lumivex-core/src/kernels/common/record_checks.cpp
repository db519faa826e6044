/*
 * Tests record fields against zero or against each other and returns the first failure as a fault
 * from record_fault. check_stored_lanes calls check_size in launch_shape.cpp, which calls back to
 * check_nonempty here, so the two files depend on each other.
 */
#include "kernels/common/record_checks.hpp"

#include <string>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels {

gpu::GpuResult<void> check_nonempty(std::string_view kernel, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    return record_fault(kernel, "a frame of " + std::to_string(width) + "x" +
                                    std::to_string(height) + " pixels is empty");
  }
  return {};
}

gpu::GpuResult<void> check_block(std::string_view kernel, uint32_t block_x, uint32_t block_y) {
  if (block_x == 0 || block_y == 0) {
    return record_fault(kernel, "the block must hold at least one thread");
  }
  return {};
}

gpu::GpuResult<void> check_tiled_frame(std::string_view kernel, uint32_t width, uint32_t height,
                                       uint32_t block_x, uint32_t block_y) {
  // A bad frame hides a bad block: 0x0 pixels with a zero block reports the frame alone.
  if (auto ok = check_nonempty(kernel, width, height); !ok) return ok;
  return check_block(kernel, block_x, block_y);
}

gpu::GpuResult<void> check_stored_lanes(std::string_view kernel, uint64_t n, uint32_t width,
                                        uint32_t height, uint32_t stored_ch) {
  if (auto ok = check_size(kernel, n, width, height); !ok) return ok;
  // check_size has already limited n to 1, 2 or 4, so equality holds stored_ch to the same values.
  if (stored_ch != n) {
    return record_fault(kernel, "stored_ch=" + std::to_string(stored_ch) +
                                    " must equal the vector width n=" + std::to_string(n));
  }
  return {};
}

}  // namespace lumivex::core::kernels
