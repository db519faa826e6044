// The traits of a Vulkan device (DeviceTraits) from what its driver reports:
// the device's type and the driver's id. The one place of the back end that
// decides anything by them; every choice that depends on the driver reads the
// traits.
//
// Owns: DriverReport, driver_traits. Depends on: types.hpp and the Vulkan
// headers. Thread safety: a pure function.
#pragma once

#include <vulkan/vulkan.h>

#include <optional>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::vulkan {

struct DriverReport {
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  // None where the device does not say (no VK_KHR_driver_properties).
  std::optional<VkDriverId> driver;
};

// A device that runs compute on the processor (type CPU) has the traits of
// the processor: its compiler is in this process, its storage reads are lane
// by lane and its texel reads gathered, and a branch its lanes skip still
// costs its code. What lavapipe's queue does (one thread, compiling at a
// first dispatch, variants by the texel buffers' kind) is lavapipe's: its
// driver id, or a CPU device that names no driver, as lavapipe before Vulkan
// 1.2 did not. Every other device has none of the traits.
DeviceTraits driver_traits(const DriverReport& report);

}  // namespace lumivex::gpu::vulkan
