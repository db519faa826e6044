/*
 * Pads buffers and widens views by the same kTexelRoom, so a view over all the bytes asked for
 * finds room to widen; where keyed is false, sizes and ranges come back unchanged.
 */
#include "vulkan/texel_class.hpp"

#include <bit>

namespace lumivex::gpu::vulkan {
namespace {

bool bits_8_to_15_zero(uint64_t range) { return ((range >> 8) & 0xff) == 0; }

bool keyed(const PhysicalDevice& device) {
  return device.props.traits.texel_variants_by_size_class && device.props.texel_bindings;
}

}  // namespace

bool of_the_bound_kind(uint64_t buffer_bytes, uint64_t range) {
  return !std::has_single_bit(buffer_bytes) && !bits_8_to_15_zero(range);
}

uint64_t texel_buffer_bytes(const PhysicalDevice& device, uint64_t words) {
  // A size that large is refused by the allocation anyway.
  if (!keyed(device) || words > UINT64_MAX - 2 * kTexelRoom) return words;
  const uint64_t bytes = words + kTexelRoom;
  // For 768 bytes the sum is 1024, a power of two, so the buffer gets 1028.
  return std::has_single_bit(bytes) ? bytes + 4 : bytes;
}

uint64_t texel_view_range(const PhysicalDevice& device, uint64_t buffer_bytes, uint64_t offset,
                          uint64_t range) {
  if (!keyed(device) || !bits_8_to_15_zero(range)) return range;
  const uint64_t wider = range + kTexelRoom;
  // The offset is compared first, so the unsigned subtraction cannot wrap.
  const bool fits = offset <= buffer_bytes && wider <= buffer_bytes - offset &&
                    wider / 4 <= device.max_texel_elements;
  return fits ? wider : range;
}

}  // namespace lumivex::gpu::vulkan
