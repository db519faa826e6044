// Move-only owners for Vulkan handles. An owner destroys its handle exactly
// once, so error paths release nothing by hand.
//
// Owns: Owned<H> for device-level handles, and the instance, messenger and
// device owners. Depends on: api.hpp. Thread safety: an owner is used by one
// thread at a time; destroying it follows Vulkan's external-synchronisation
// rules for that one handle.
#pragma once

#include <utility>

#include "vulkan/api.hpp"

namespace lumivex::gpu::vulkan {

inline void destroy(const DeviceFns& f, VkDevice d, VkBuffer h) {
  f.vkDestroyBuffer(d, h, nullptr);
}
inline void destroy(const DeviceFns& f, VkDevice d, VkBufferView h) {
  f.vkDestroyBufferView(d, h, nullptr);
}
inline void destroy(const DeviceFns& f, VkDevice d, VkDeviceMemory h) {
  f.vkFreeMemory(d, h, nullptr);
}
inline void destroy(const DeviceFns& f, VkDevice d, VkShaderModule h) {
  f.vkDestroyShaderModule(d, h, nullptr);
}
inline void destroy(const DeviceFns& f, VkDevice d, VkDescriptorSetLayout h) {
  f.vkDestroyDescriptorSetLayout(d, h, nullptr);
}
inline void destroy(const DeviceFns& f, VkDevice d, VkPipelineLayout h) {
  f.vkDestroyPipelineLayout(d, h, nullptr);
}
inline void destroy(const DeviceFns& f, VkDevice d, VkPipeline h) {
  f.vkDestroyPipeline(d, h, nullptr);
}
inline void destroy(const DeviceFns& f, VkDevice d, VkPipelineCache h) {
  f.vkDestroyPipelineCache(d, h, nullptr);
}
inline void destroy(const DeviceFns& f, VkDevice d, VkCommandPool h) {
  f.vkDestroyCommandPool(d, h, nullptr);
}
inline void destroy(const DeviceFns& f, VkDevice d, VkFence h) { f.vkDestroyFence(d, h, nullptr); }
inline void destroy(const DeviceFns& f, VkDevice d, VkDescriptorPool h) {
  f.vkDestroyDescriptorPool(d, h, nullptr);
}

// A device-level handle and the device it belongs to.
template <class H>
class Owned {
 public:
  Owned() = default;
  Owned(const DeviceFns* fns, VkDevice device, H handle)
      : fns_(fns), device_(device), handle_(handle) {}
  Owned(Owned&& o) noexcept
      : fns_(o.fns_), device_(o.device_), handle_(std::exchange(o.handle_, VK_NULL_HANDLE)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      fns_ = o.fns_;
      device_ = o.device_;
      handle_ = std::exchange(o.handle_, VK_NULL_HANDLE);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  H get() const { return handle_; }
  explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }
  // Gives up ownership without destroying the handle.
  H release() { return std::exchange(handle_, VK_NULL_HANDLE); }
  void reset() {
    if (handle_ != VK_NULL_HANDLE) destroy(*fns_, device_, handle_);
    handle_ = VK_NULL_HANDLE;
  }

 private:
  const DeviceFns* fns_ = nullptr;
  VkDevice device_ = VK_NULL_HANDLE;
  H handle_ = VK_NULL_HANDLE;
};

// The instance, its function table and its debug messenger (if any); the
// messenger goes first.
class InstanceOwner {
 public:
  InstanceOwner() = default;
  InstanceOwner(const GlobalFns* g, VkInstance instance) : global_(g), instance_(instance) {}
  InstanceOwner(InstanceOwner&& o) noexcept { *this = std::move(o); }
  InstanceOwner& operator=(InstanceOwner&& o) noexcept {
    if (this != &o) {
      reset();
      global_ = o.global_;
      fns = o.fns;
      instance_ = std::exchange(o.instance_, VK_NULL_HANDLE);
      messenger_ = std::exchange(o.messenger_, VK_NULL_HANDLE);
    }
    return *this;
  }
  InstanceOwner(const InstanceOwner&) = delete;
  InstanceOwner& operator=(const InstanceOwner&) = delete;
  ~InstanceOwner() { reset(); }

  VkInstance get() const { return instance_; }
  const GlobalFns& global() const { return *global_; }
  void set_messenger(VkDebugUtilsMessengerEXT m) { messenger_ = m; }
  void reset() {
    if (messenger_ != VK_NULL_HANDLE)
      fns.vkDestroyDebugUtilsMessengerEXT(instance_, messenger_, nullptr);
    messenger_ = VK_NULL_HANDLE;
    if (instance_ != VK_NULL_HANDLE && fns.vkDestroyInstance != nullptr) {
      fns.vkDestroyInstance(instance_, nullptr);
    }
    instance_ = VK_NULL_HANDLE;
  }

  InstanceFns fns;

 private:
  const GlobalFns* global_ = nullptr;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
};

// A logical device; waits for it to go idle before destroying it, so nothing
// it still runs outlives it.
class DeviceOwner {
 public:
  DeviceOwner() = default;
  DeviceOwner(PFN_vkDestroyDevice destroy, VkDevice device) : destroy_(destroy), device_(device) {}
  DeviceOwner(DeviceOwner&& o) noexcept
      : destroy_(o.destroy_),
        wait_idle_(o.wait_idle_),
        device_(std::exchange(o.device_, VK_NULL_HANDLE)) {}
  DeviceOwner& operator=(DeviceOwner&& o) noexcept {
    if (this != &o) {
      reset();
      destroy_ = o.destroy_;
      wait_idle_ = o.wait_idle_;
      device_ = std::exchange(o.device_, VK_NULL_HANDLE);
    }
    return *this;
  }
  DeviceOwner(const DeviceOwner&) = delete;
  DeviceOwner& operator=(const DeviceOwner&) = delete;
  ~DeviceOwner() { reset(); }

  VkDevice get() const { return device_; }
  void set_wait_idle(PFN_vkDeviceWaitIdle w) { wait_idle_ = w; }
  void reset() {
    if (device_ != VK_NULL_HANDLE) {
      if (wait_idle_ != nullptr) wait_idle_(device_);
      destroy_(device_, nullptr);
    }
    device_ = VK_NULL_HANDLE;
  }

 private:
  PFN_vkDestroyDevice destroy_ = nullptr;
  PFN_vkDeviceWaitIdle wait_idle_ = nullptr;
  VkDevice device_ = VK_NULL_HANDLE;
};

}  // namespace lumivex::gpu::vulkan
