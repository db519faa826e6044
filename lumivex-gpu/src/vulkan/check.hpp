// The one checking helper every Vulkan call goes through: a failed call
// becomes a GpuFault naming the call and the driver's result.
//
// Owns: result names and their mapping to fault kinds. Depends on: api.hpp.
// Thread safety: pure functions.
#pragma once

#include "vulkan/api.hpp"

namespace lumivex::gpu::vulkan {

// "VK_ERROR_DEVICE_LOST", ...; "VkResult(<n>)" for codes it does not know.
const char* result_name(VkResult r);

// OutOfMemory for the out-of-memory results, DriverMissing for an
// incompatible driver, Device otherwise.
GpuFault::Kind fault_kind_of(VkResult r);

// Success (VK_SUCCESS and the other non-negative results) or a fault whose
// message reads "<call> failed: <result>".
GpuResult<void> check(VkResult r, const char* call);

}  // namespace lumivex::gpu::vulkan

// Evaluates a Vulkan call and returns its fault from the enclosing function
// on failure; the call's name becomes part of the message.
#define LMX_VK_TRY(fns, call, ...)                                                      \
  do {                                                                                  \
    if (auto lmx_vk_ok = ::lumivex::gpu::vulkan::check((fns).call(__VA_ARGS__), #call); \
        !lmx_vk_ok) {                                                                   \
      return std::unexpected(lmx_vk_ok.error());                                        \
    }                                                                                   \
  } while (0)
