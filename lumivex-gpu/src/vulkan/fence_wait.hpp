// The one way this back end waits on fences: in slices of a WaitBound, so
// that time in which the process was stopped does not count towards it.
//
// Owns: wait_fences. Depends on: device.hpp, backend/wait_bound.hpp. Thread
// safety: as vkWaitForFences (fences may be waited on from several threads).
#pragma once

#include <cstdint>

#include "backend/wait_bound.hpp"
#include "vulkan/device.hpp"

namespace lumivex::gpu::vulkan {

// Waits until every one of `fences` has signalled: VK_SUCCESS, VK_TIMEOUT
// once `bound` is spent, or the driver's error.
VkResult wait_fences(const DeviceCore& core, uint32_t count, const VkFence* fences,
                     backend::WaitBound& bound);

}  // namespace lumivex::gpu::vulkan
