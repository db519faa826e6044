// The Vulkan entry points the back end uses, loaded at run time from the
// system's loader (libvulkan.so.1) so that nothing links against Vulkan.
//
// Owns: the function tables and the process-wide loader handle. Must not
// depend on the rest of the runtime beyond types.hpp. Thread safety: the
// loader is opened once (thread-safe); tables are filled once per instance or
// device and read-only afterwards.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::vulkan {

// Loader-level functions, needed before an instance exists.
#define LMX_VK_GLOBAL_FNS(X)                \
  X(vkCreateInstance)                       \
  X(vkEnumerateInstanceVersion)             \
  X(vkEnumerateInstanceExtensionProperties) \
  X(vkEnumerateInstanceLayerProperties)

#define LMX_VK_INSTANCE_FNS(X)                \
  X(vkDestroyInstance)                        \
  X(vkEnumeratePhysicalDevices)               \
  X(vkGetPhysicalDeviceProperties)            \
  X(vkGetPhysicalDeviceProperties2)           \
  X(vkGetPhysicalDeviceFeatures2)             \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)      \
  X(vkEnumerateDeviceExtensionProperties)     \
  X(vkCreateDevice)                           \
  X(vkGetDeviceProcAddr)

// Present only when VK_EXT_debug_utils is enabled.
#define LMX_VK_DEBUG_FNS(X)         \
  X(vkCreateDebugUtilsMessengerEXT) \
  X(vkDestroyDebugUtilsMessengerEXT)

#define LMX_VK_DEVICE_FNS(X)       \
  X(vkDestroyDevice)               \
  X(vkGetDeviceQueue)              \
  X(vkDeviceWaitIdle)              \
  X(vkQueueSubmit)                 \
  X(vkCreateBuffer)                \
  X(vkDestroyBuffer)               \
  X(vkCreateBufferView)            \
  X(vkDestroyBufferView)           \
  X(vkGetBufferMemoryRequirements) \
  X(vkAllocateMemory)              \
  X(vkFreeMemory)                  \
  X(vkBindBufferMemory)            \
  X(vkMapMemory)                   \
  X(vkUnmapMemory)                 \
  X(vkCreateShaderModule)          \
  X(vkDestroyShaderModule)         \
  X(vkCreateDescriptorSetLayout)   \
  X(vkDestroyDescriptorSetLayout)  \
  X(vkCreatePipelineLayout)        \
  X(vkDestroyPipelineLayout)       \
  X(vkCreateComputePipelines)      \
  X(vkCreatePipelineCache)         \
  X(vkDestroyPipelineCache)        \
  X(vkGetPipelineCacheData)        \
  X(vkDestroyPipeline)             \
  X(vkCreateCommandPool)           \
  X(vkDestroyCommandPool)          \
  X(vkAllocateCommandBuffers)      \
  X(vkResetCommandBuffer)          \
  X(vkBeginCommandBuffer)          \
  X(vkEndCommandBuffer)            \
  X(vkCmdBindPipeline)             \
  X(vkCmdBindDescriptorSets)       \
  X(vkCmdPushConstants)            \
  X(vkCmdDispatch)                 \
  X(vkCmdPipelineBarrier)          \
  X(vkCmdCopyBuffer)               \
  X(vkCmdFillBuffer)               \
  X(vkCreateFence)                 \
  X(vkDestroyFence)                \
  X(vkWaitForFences)               \
  X(vkResetFences)                 \
  X(vkGetFenceStatus)              \
  X(vkCreateDescriptorPool)        \
  X(vkDestroyDescriptorPool)       \
  X(vkResetDescriptorPool)         \
  X(vkAllocateDescriptorSets)      \
  X(vkUpdateDescriptorSets)

// Present only when VK_KHR_push_descriptor is enabled.
#define LMX_VK_PUSH_DESCRIPTOR_FNS(X) X(vkCmdPushDescriptorSetKHR)

// Present only when VK_KHR_buffer_device_address is enabled.
#define LMX_VK_BUFFER_ADDRESS_FNS(X) X(vkGetBufferDeviceAddressKHR)

#define LMX_VK_DECLARE(name) PFN_##name name = nullptr;

struct GlobalFns {
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  LMX_VK_GLOBAL_FNS(LMX_VK_DECLARE)
};

struct InstanceFns {
  LMX_VK_INSTANCE_FNS(LMX_VK_DECLARE)
  LMX_VK_DEBUG_FNS(LMX_VK_DECLARE)
};

struct DeviceFns {
  LMX_VK_DEVICE_FNS(LMX_VK_DECLARE)
  LMX_VK_PUSH_DESCRIPTOR_FNS(LMX_VK_DECLARE)
  LMX_VK_BUFFER_ADDRESS_FNS(LMX_VK_DECLARE)
};

// Opens the loader once per process. DriverMissing when it cannot be loaded
// or lacks Vulkan 1.1's entry points. The loader stays open for the
// process's life: drivers register callbacks that must not be unmapped.
GpuResult<const GlobalFns*> global_fns();

// Fills the instance table; with_debug also loads the debug-utils functions.
GpuResult<InstanceFns> load_instance_fns(const GlobalFns& g, VkInstance instance, bool with_debug);

// Fills the device table; with_push_descriptor and with_buffer_addresses
// also load those extensions' functions.
GpuResult<DeviceFns> load_device_fns(const InstanceFns& i, VkDevice device,
                                     bool with_push_descriptor, bool with_buffer_addresses);

}  // namespace lumivex::gpu::vulkan
