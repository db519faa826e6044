/*
 * Derives the lanes stored per pixel from the channel count and tests a record against them,
 * stopping at the first rule broken.
 */
#include "kernels/common/wire_format.hpp"

#include <string>

#include "kernels/common/launch_shape.hpp"

namespace lumivex::core::kernels {

uint32_t stored_lanes(uint32_t channels) { return channels == 3 ? 4 : channels; }

gpu::GpuResult<void> check_wire_frame(std::string_view kernel, uint32_t pixels, uint32_t channels,
                                      uint32_t stored_ch, uint32_t samples_per_word) {
  if (channels < 1 || channels > 3) {
    return record_fault(kernel, "channels=" + std::to_string(channels) + " must be 1 to 3");
  }
  // Relies on the range test above, since stored_lanes passes other counts through: 5 channels
  // with stored_ch 5 would match here.
  if (stored_ch != stored_lanes(channels)) {
    return record_fault(kernel, "stored_ch=" + std::to_string(stored_ch) + " must be " +
                                    std::to_string(stored_lanes(channels)) + " for " +
                                    std::to_string(channels) + " channels");
  }
  if (samples_per_word != 2 && samples_per_word != 4) {
    return record_fault(kernel,
                        "samples_per_word=" + std::to_string(samples_per_word) + " must be 2 or 4");
  }
  // Widened before the multiply, because a 32-bit product could wrap: 2^30 pixels of 4 lanes make
  // 2^32, which would become 0 and pass.
  if (uint64_t{pixels} * stored_ch > UINT32_MAX) {
    return record_fault(kernel, std::to_string(pixels) + " pixels of " + std::to_string(stored_ch) +
                                    " lanes do not fit 32-bit indices");
  }
  return {};
}

}  // namespace lumivex::core::kernels
