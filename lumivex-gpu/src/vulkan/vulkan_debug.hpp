// The validation layer's messenger: records warnings and errors into the
// process-wide record that vulkan_debug.hpp exposes.
//
// Owns: the record and the messenger callback. Depends on: api.hpp. Thread
// safety: the callback may run on any driver thread; the record is locked.
#pragma once

#include "vulkan/api.hpp"

namespace lumivex::gpu::vulkan {

// Create info for a messenger that records warnings and errors of every type.
VkDebugUtilsMessengerCreateInfoEXT messenger_info();

}  // namespace lumivex::gpu::vulkan
