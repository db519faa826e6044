/*
 * Repeats one-slice waits while they time out and the bound has time left.
 */
#include "vulkan/fence_wait.hpp"

namespace lumivex::gpu::vulkan {

VkResult wait_fences(const DeviceCore& core, uint32_t count, const VkFence* fences,
                     backend::WaitBound& bound) {
  VkResult r;
  // Even a spent bound gets one wait, so fences already signalled still succeed.
  do {
    r = core.fns.vkWaitForFences(core.dev(), count, fences, VK_TRUE,
                                 static_cast<uint64_t>(bound.slice().count()));
  } while (r == VK_TIMEOUT && !bound.spent());
  return r;
}

}  // namespace lumivex::gpu::vulkan
