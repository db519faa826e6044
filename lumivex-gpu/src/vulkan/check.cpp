// Names of Vulkan results, for error messages.
#include "vulkan/check.hpp"

#include <string>

namespace lumivex::gpu::vulkan {

// Turns a raw VkResult into either success or a fault with readable text. check() is the entry
// point: it lets non-negative results through, and for the rest takes the fault's kind from
// fault_kind_of and the wording from result_name.
const char* result_name(VkResult r) {
  switch (r) {
// Stringizes the enumerator, so the case label and the returned name cannot drift apart.
#define LMX_VK_CASE(x) \
  case x:              \
    return #x;
    LMX_VK_CASE(VK_SUCCESS)
    LMX_VK_CASE(VK_NOT_READY)
    LMX_VK_CASE(VK_TIMEOUT)
    LMX_VK_CASE(VK_EVENT_SET)
    LMX_VK_CASE(VK_EVENT_RESET)
    LMX_VK_CASE(VK_INCOMPLETE)
    LMX_VK_CASE(VK_ERROR_OUT_OF_HOST_MEMORY)
    LMX_VK_CASE(VK_ERROR_OUT_OF_DEVICE_MEMORY)
    LMX_VK_CASE(VK_ERROR_INITIALIZATION_FAILED)
    LMX_VK_CASE(VK_ERROR_DEVICE_LOST)
    LMX_VK_CASE(VK_ERROR_MEMORY_MAP_FAILED)
    LMX_VK_CASE(VK_ERROR_LAYER_NOT_PRESENT)
    LMX_VK_CASE(VK_ERROR_EXTENSION_NOT_PRESENT)
    LMX_VK_CASE(VK_ERROR_FEATURE_NOT_PRESENT)
    LMX_VK_CASE(VK_ERROR_INCOMPATIBLE_DRIVER)
    LMX_VK_CASE(VK_ERROR_TOO_MANY_OBJECTS)
    LMX_VK_CASE(VK_ERROR_FORMAT_NOT_SUPPORTED)
    LMX_VK_CASE(VK_ERROR_FRAGMENTED_POOL)
    LMX_VK_CASE(VK_ERROR_UNKNOWN)
    LMX_VK_CASE(VK_ERROR_OUT_OF_POOL_MEMORY)
    LMX_VK_CASE(VK_ERROR_INVALID_EXTERNAL_HANDLE)
    LMX_VK_CASE(VK_ERROR_FRAGMENTATION)
    LMX_VK_CASE(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS)
    LMX_VK_CASE(VK_PIPELINE_COMPILE_REQUIRED)
    LMX_VK_CASE(VK_ERROR_INVALID_SHADER_NV)
#undef LMX_VK_CASE
    default:
      break;
  }
  // Keeps the text alive after the return without sharing it between threads. The next unknown
  // code on the same thread overwrites it, so copy the result before calling again; check() does
  // so at once.
  thread_local std::string unknown;
  unknown = "VkResult(" + std::to_string(static_cast<int>(r)) + ")";
  return unknown.c_str();
}

GpuFault::Kind fault_kind_of(VkResult r) {
  switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
    case VK_ERROR_OUT_OF_POOL_MEMORY:
    // A fragmented pool counts as lack of memory too.
    case VK_ERROR_FRAGMENTED_POOL:
    case VK_ERROR_FRAGMENTATION:
      return GpuFault::Kind::OutOfMemory;
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return GpuFault::Kind::DriverMissing;
    default:
      return GpuFault::Kind::Device;
  }
}

GpuResult<void> check(VkResult r, const char* call) {
  // Vulkan's error codes are negative, so VK_TIMEOUT, VK_NOT_READY and VK_INCOMPLETE pass as
  // success; a caller that must tell them apart has to look at the result itself.
  if (r >= 0) return {};
  return fault(fault_kind_of(r), std::string(call) + " failed: " + result_name(r));
}

}  // namespace lumivex::gpu::vulkan
