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

VulkanKernels::VulkanKernels(std::shared_ptr<const DeviceCore> core,
                             std::unique_ptr<PipelineCache> cache)
    : core_(std::move(core)), cache_(std::move(cache)) {
  // Lavapipe compiles a pipeline to machine code at its first dispatch (see
  // early_compiles.hpp); a GPU driver compiles it when it is created.
  if (core_->physical.props.type == DeviceType::Cpu)
    early_ = std::make_unique<EarlyCompiles>(core_);
}

GpuResult<std::unique_ptr<detail::Kernel>> VulkanKernels::load(const KernelSpec& spec,
                                                               std::span<const std::byte> blob) {
  auto k = load_kernel(core_, cache_->get(), spec, blob);
  if (!k) return std::unexpected(k.error());
  cache_->created();
  if (early_) early_->submit((*k)->objects);
  return std::unique_ptr<detail::Kernel>(std::move(*k));
}

}  // namespace lumivex::gpu::vk
