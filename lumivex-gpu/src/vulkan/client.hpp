// The Vulkan back end's client: buffers, kernels, batched launches and
// read-backs on one device and one compute queue.
//
// Owns: VulkanClient and the entry points open_vulkan, list_vulkan_devices.
// Depends on: device.hpp, memory.hpp, pipeline.hpp, backend/backend.hpp. Thread
// safety: one thread at a time uses a client (the front end's rule); a read
// it hands out may be waited on from another thread.
#pragma once

#include <memory>
#include <vector>

#include "backend/backend.hpp"
#include "vulkan/device.hpp"

namespace lumivex::gpu::vulkan {

// A client of the Vulkan device the selector names.
GpuResult<std::unique_ptr<backend::ClientImpl>> open_vulkan(DeviceSelector device);
// The Vulkan devices of this machine.
GpuResult<std::vector<DeviceProps>> list_vulkan_devices();

// open_vulkan with explicit back-end options, for tests that take the paths a
// discrete GPU takes on a device that would not take them by itself.
GpuResult<std::unique_ptr<backend::ClientImpl>> open_vulkan_with(DeviceSelector device,
                                                                 const VulkanOptions& options);

}  // namespace lumivex::gpu::vulkan
