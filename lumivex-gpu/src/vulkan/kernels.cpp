#include "vulkan/kernels.hpp"

#include "lumivex/gpu/config.hpp"
#include "vulkan/pipeline.hpp"

namespace lumivex::gpu::vk {

GpuResult<std::shared_ptr<VulkanKernels>> VulkanKernels::create(
    std::shared_ptr<const DeviceCore> core) {
  auto cache = PipelineCache::open(*core, runtime_config().kernel_cache_dir);
  if (!cache) return std::unexpected(cache.error());
  return std::shared_ptr<VulkanKernels>(new VulkanKernels(std::move(core), std::move(*cache)));
}

GpuResult<std::unique_ptr<detail::Kernel>> VulkanKernels::load(const KernelSpec& spec,
                                                               std::span<const std::byte> blob) {
  auto k = load_kernel(core_, cache_->get(), spec, blob);
  if (!k) return std::unexpected(k.error());
  cache_->created();
  return std::unique_ptr<detail::Kernel>(std::move(*k));
}

}  // namespace lumivex::gpu::vk
