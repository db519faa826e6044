// Run-time loading of the Vulkan loader library and its entry points.
#include "vulkan/api.hpp"

#include <dlfcn.h>

#include <string>

namespace lumivex::gpu::vulkan {

namespace {

// Fills the function tables in three stages, each resting on the one before: the loader library
// yields the global functions, these with an instance yield the instance functions, and the
// instance table's vkGetDeviceProcAddr yields the device functions. Each stage expands a function
// list with a local macro that looks up a name, stores the pointer and returns a fault at the
// first one missing. A caller therefore gets either every function it asked for or an error naming
// the absent one.
GpuResult<GlobalFns> open_loader() {
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    // Read once into a variable, because dlerror clears its message when called and may return
    // null.
    const char* why = dlerror();
    return fault(GpuFault::Kind::DriverMissing,
                 std::string("the Vulkan loader libvulkan.so.1 could not be loaded") +
                     (why ? std::string(": ") + why : std::string()));
  }
  GlobalFns g;
  g.vkGetInstanceProcAddr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
  if (g.vkGetInstanceProcAddr == nullptr) {
    return fault(GpuFault::Kind::DriverMissing,
                 "the Vulkan loader libvulkan.so.1 has no vkGetInstanceProcAddr");
  }
// These functions are looked up with a null instance, since they are needed before one exists. The
// return inside the macro leaves open_loader itself.
#define LMX_VK_LOAD_GLOBAL(name)                                                         \
  g.name = reinterpret_cast<PFN_##name>(g.vkGetInstanceProcAddr(VK_NULL_HANDLE, #name)); \
  if (g.name == nullptr) {                                                               \
    return fault(GpuFault::Kind::DriverMissing,                                          \
                 "the Vulkan loader lacks " #name " (a Vulkan 1.1 loader is required)"); \
  }
  LMX_VK_GLOBAL_FNS(LMX_VK_LOAD_GLOBAL)
#undef LMX_VK_LOAD_GLOBAL
  return g;
}

}  // namespace

GpuResult<const GlobalFns*> global_fns() {
  // Opened once; a failure is remembered too, so a missing loader costs one
  // dlopen per process.
  static const GpuResult<GlobalFns> loaded = open_loader();
  if (!loaded) return std::unexpected(loaded.error());
  // Points into the static, so callers share one table and must not free it.
  return &*loaded;
}

GpuResult<InstanceFns> load_instance_fns(const GlobalFns& g, VkInstance instance, bool with_debug) {
  InstanceFns f;
#define LMX_VK_LOAD_INSTANCE(name)                                                   \
  f.name = reinterpret_cast<PFN_##name>(g.vkGetInstanceProcAddr(instance, #name));   \
  if (f.name == nullptr) {                                                           \
    return fault(GpuFault::Kind::DriverMissing, "the Vulkan instance lacks " #name); \
  }
  LMX_VK_INSTANCE_FNS(LMX_VK_LOAD_INSTANCE)
  if (with_debug) {
    // Without with_debug these pointers stay null and must not be called.
    LMX_VK_DEBUG_FNS(LMX_VK_LOAD_INSTANCE)
  }
#undef LMX_VK_LOAD_INSTANCE
  return f;
}

GpuResult<DeviceFns> load_device_fns(const InstanceFns& i, VkDevice device,
                                     bool with_push_descriptor, bool with_buffer_addresses) {
  DeviceFns f;
#define LMX_VK_LOAD_DEVICE(name)                                                 \
  f.name = reinterpret_cast<PFN_##name>(i.vkGetDeviceProcAddr(device, #name));   \
  if (f.name == nullptr) {                                                       \
    return fault(GpuFault::Kind::Unsupported, "the Vulkan device lacks " #name); \
  }
  LMX_VK_DEVICE_FNS(LMX_VK_LOAD_DEVICE)
  if (with_push_descriptor) {
    LMX_VK_PUSH_DESCRIPTOR_FNS(LMX_VK_LOAD_DEVICE)
  }
  // Like the push descriptor function, this one stays null unless requested.
  if (with_buffer_addresses) {
    LMX_VK_BUFFER_ADDRESS_FNS(LMX_VK_LOAD_DEVICE)
  }
#undef LMX_VK_LOAD_DEVICE
  return f;
}

}  // namespace lumivex::gpu::vulkan
