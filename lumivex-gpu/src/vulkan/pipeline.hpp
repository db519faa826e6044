// A kernel loaded on a Vulkan device: its compute pipeline and layouts.
//
// Owns: VulkanKernel and the check of a SPIR-V blob before the driver sees
// it. Depends on: device.hpp, backend.hpp. Thread safety: a loaded kernel is
// immutable; its pipeline objects are shared with the submissions that use
// them, so they outlive any work in flight.
#pragma once

#include <memory>
#include <span>

#include "backend.hpp"
#include "vulkan/device.hpp"

namespace lumivex::gpu::vk {

struct PipelineObjects {
  std::shared_ptr<const DeviceCore> core;  // first: released last
  Owned<VkDescriptorSetLayout> set_layout;
  Owned<VkPipelineLayout> layout;
  Owned<VkPipeline> pipeline;
  uint32_t bindings = 0;    // buffers of the description
  bool by_address = false;  // buffers reached by address, ahead of the scalars
  uint32_t push_bytes = 0;  // the scalars, after the buffers' addresses when by address
};

class VulkanKernel final : public detail::Kernel {
 public:
  std::shared_ptr<const PipelineObjects> objects;
};

// Checks that the blob has SPIR-V's shape (magic number, header, whole
// instructions, a compute entry point) so a damaged blob is refused before a
// driver parses it.
GpuResult<void> check_spirv(std::span<const std::byte> blob);

// Creates the kernel's pipeline through `cache` (which may be null).
GpuResult<std::unique_ptr<VulkanKernel>> load_kernel(const std::shared_ptr<const DeviceCore>& core,
                                                     VkPipelineCache cache, const KernelSpec& spec,
                                                     std::span<const std::byte> blob);

}  // namespace lumivex::gpu::vk
