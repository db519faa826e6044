#include "vulkan/kernels.hpp"

#include "lumivex/gpu/config.hpp"
#include "vulkan/pipeline.hpp"

namespace lumivex::gpu::vulkan {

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

GpuResult<std::unique_ptr<backend::Kernel>> VulkanKernels::load(const KernelSpec& spec,
                                                                std::span<const std::byte> blob) {
  auto k = load_kernel(core_, cache_->get(), spec, blob, SpirvCheck::Validate);
  if (!k) return std::unexpected(k.error());
  cache_->created();
  return std::unique_ptr<backend::Kernel>(std::move(*k));
}

GpuResult<std::unique_ptr<backend::Kernel>> VulkanKernels::load_checked(
    const KernelSpec& spec, std::span<const std::byte> blob) {
  auto k = load_kernel(core_, cache_->get(), spec, blob, SpirvCheck::Validated);
  if (!k) return std::unexpected(k.error());
  cache_->created();
  return std::unique_ptr<backend::Kernel>(std::move(*k));
}

backend::DeviceKernels::DriverCompile VulkanKernels::driver_compile(
    const backend::Kernel& kernel) const {
  if (!early_) return DriverCompile::None;
  // Lavapipe's compile grows with the module: at most about a second for
  // modules under 32 KiB (every kernel of the two filters but the
  // collaborative pass, cold, on a loaded machine), 4 s and more for
  // collab_fused's 116 KiB and its optimised copy. The same line as the
  // kernel cache's large kernels.
  constexpr uint64_t kLongCompileBytes = 32 * 1024;
  return static_cast<const VulkanKernel&>(kernel).module_bytes >= kLongCompileBytes
             ? DriverCompile::Long
             : DriverCompile::Short;
}

void VulkanKernels::compile_ahead(backend::Kernel& kernel) {
  if (!early_) return;
  auto& k = static_cast<VulkanKernel&>(kernel);
  if (!k.compiled_ahead.exchange(true)) early_->submit(k.objects);
}

}  // namespace lumivex::gpu::vulkan
