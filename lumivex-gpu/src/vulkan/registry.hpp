// One Vulkan instance and one logical device per physical device for the
// whole process: every client on a device shares its queue, memory pool,
// compiled pipelines and pipeline cache, and keeps its own command pool and
// submissions. A device lives while a client, buffer or read still uses it;
// the next client after that opens it again.
//
// Owns: the process-wide table of live instance and devices (weak
// references) and its mutex. Depends on: device.hpp, kernels.hpp. Thread
// safety: any thread; opening is serialised, so two threads asking for one
// device at once get the same one.
#pragma once

#include <memory>

#include "vulkan/device.hpp"
#include "vulkan/kernels.hpp"

namespace lumivex::gpu::vulkan {

// The process's instance, created when none is alive.
GpuResult<std::shared_ptr<const Instance>> shared_instance();

// The shared device the selector names, opened when it is not open (or was
// lost). Devices opened with other options are other devices, and so is each
// queue number beyond the first of the CPU adapter (DeviceSelector::queue).
GpuResult<std::shared_ptr<VulkanKernels>> shared_device(DeviceSelector selector,
                                                        const VulkanOptions& options);

// Marks every open device lost, as the driver would after a fault: for tests
// of the road a lost device takes through the client and the stream.
void simulate_device_loss();

}  // namespace lumivex::gpu::vulkan
