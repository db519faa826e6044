// A kernel loaded on a Vulkan device: its compute pipeline and layouts.
//
// Owns: VulkanKernel and the check of a SPIR-V blob's shape before the
// driver sees it. Depends on: device.hpp, backend.hpp. Thread safety: a loaded kernel is
// immutable, but for a pipeline still in the making (pipeline_threads.hpp),
// which is locked; its pipeline objects are shared with the submissions that
// use them, so they outlive any work in flight; its one flag is atomic.
#pragma once

#include <atomic>
#include <memory>
#include <span>

#include "backend/backend.hpp"
#include "vulkan/device.hpp"

namespace lumivex::gpu::vulkan {

struct PipelineObjects {
  std::shared_ptr<const DeviceCore> core;  // first: released last
  Owned<VkDescriptorSetLayout> set_layout;
  Owned<VkPipelineLayout> layout;
  Owned<VkPipeline> pipeline;
  uint32_t bindings = 0;  // buffers of the description
  // Bit i: binding i is a uniform texel buffer of R32_SFLOAT (read as
  // texels), else a storage buffer.
  uint64_t texel_bindings = 0;
  VkDescriptorType descriptor_type(uint32_t i) const {
    return i < 64 && ((texel_bindings >> i) & 1u) != 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                                       : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  }
  bool by_address = false;  // buffers reached by address, ahead of the scalars
  uint32_t push_bytes = 0;  // the scalars, after the buffers' addresses when by address
};

class PipelineInMaking;

class VulkanKernel final : public backend::Kernel {
 public:
  // The pipeline, waiting for it while it is in the making, at most the
  // runtime configuration's compile bound: the fault then names the kernel.
  GpuResult<const std::shared_ptr<const PipelineObjects>*> pipeline();

  // Made when the kernel was loaded, or by a thread of its own (`making`).
  std::shared_ptr<const PipelineObjects> objects;
  std::shared_ptr<PipelineInMaking> making;
  uint64_t module_bytes = 0;  // of the SPIR-V it was made from
  // Whether its pipeline was dispatched ahead of its first launch
  // (early_compiles.hpp): once is enough.
  std::atomic<bool> compiled_ahead{false};
};

// Checks that the blob has SPIR-V's shape (magic number, header, whole
// instructions, a compute entry point), in microseconds, so that what is not
// a module is refused before a driver parses it. The validator ran where the
// module was compiled (backend::Compiler::check_compiled), not here: a load
// from the kernel cache trusts the entry's checksum.
GpuResult<void> check_spirv(std::span<const std::byte> blob);

// Refuses, before the driver sees anything, a kernel whose pipeline the
// device could not make for a reason known beforehand: workgroup extents,
// buffers by address, pushed descriptors. Part of load_kernel.
GpuResult<void> check_kernel_fits(const DeviceCore& core, const KernelSpec& spec);

// Creates the kernel's pipeline through `cache` (which may be null).
GpuResult<std::unique_ptr<VulkanKernel>> load_kernel(const std::shared_ptr<const DeviceCore>& core,
                                                     VkPipelineCache cache, const KernelSpec& spec,
                                                     std::span<const std::byte> blob);

}  // namespace lumivex::gpu::vulkan
