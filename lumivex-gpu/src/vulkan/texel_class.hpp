// The kind of texel buffer a kernel's texel reads are bound to, on a device
// whose driver compiles a pipeline once for each kind of texel buffer bound
// at its dispatch (DeviceTraits::texel_variants_by_size_class). Lavapipe of
// Mesa 22 keys its shader variants on each sampler view's static state,
// which for a texel buffer holds whether the buffer's size (the VkBuffer's)
// is a power of two and whether the view's last mip level is 0: a field of
// texture views that lies on bits 8 to 15 of a buffer view's range. The
// early compiles (early_compiles.hpp) bind one small buffer, so a launch
// whose view was of another kind compiled the pipeline again, between the
// frame's launches on the device's one queue: float planes of 1024x576 and
// 2048x1080 (0x240000 and 0x870000 bytes) have bits 8 to 15 all zero.
//
// So on such a device every buffer kernels may read as texels, and every
// texel view, is of one kind, the one the early compiles bind: no buffer's
// size is a power of two, and no view's range has bits 8 to 15 all zero. A
// buffer is made kTexelRoom bytes longer (4 more where that sum is a power
// of two), and a view whose range has those bits all zero reaches kTexelRoom
// bytes further, into that room, where the device's texel limit takes it. A
// kernel reads no texel past its binding (the same body reads a storage
// buffer on devices where texels are not bound, and nothing is defined past
// a storage binding), so what it reads is the same. Elsewhere sizes and
// ranges are what was asked.
//
// Owns: texel_buffer_bytes, texel_view_range, of_the_bound_kind. Depends on:
// device.hpp. Thread safety: pure functions.
#pragma once

#include <cstdint>

#include "vulkan/device.hpp"

namespace lumivex::gpu::vulkan {

// The room a buffer keeps past what was asked: one step of bits 8 to 15.
inline constexpr uint64_t kTexelRoom = 256;

// Whether a buffer of `buffer_bytes` read through a view of `range` bytes is
// of the one kind every texel view is given where the driver keys variants
// so: the size not a power of two, bits 8 to 15 of the range not all zero.
bool of_the_bound_kind(uint64_t buffer_bytes, uint64_t range);

// The size of the VkBuffer of a device buffer of `words` bytes (a multiple
// of 4) on `device`.
uint64_t texel_buffer_bytes(const PhysicalDevice& device, uint64_t words);

// The range of the texel view over `range` bytes at `offset` of a VkBuffer
// of `buffer_bytes` on `device`: `range`, or where the driver keys variants
// by the view's kind and those bits are all zero, kTexelRoom bytes more
// where the buffer and the device's largest texel view take them.
uint64_t texel_view_range(const PhysicalDevice& device, uint64_t buffer_bytes, uint64_t offset,
                          uint64_t range);

}  // namespace lumivex::gpu::vulkan
