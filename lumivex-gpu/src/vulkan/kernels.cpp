#include "vulkan/kernels.hpp"

#include "vulkan/pipeline.hpp"

namespace lumivex::gpu::vk {

GpuResult<std::unique_ptr<detail::Kernel>> VulkanKernels::load(const KernelSpec& spec,
                                                               std::span<const std::byte> blob) {
  auto k = load_kernel(core_, spec, blob);
  if (!k) return std::unexpected(k.error());
  return std::unique_ptr<detail::Kernel>(std::move(*k));
}

}  // namespace lumivex::gpu::vk
