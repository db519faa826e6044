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
  if (core_->physical.props.traits.compiles_at_first_dispatch)
    early_ = std::make_shared<EarlyCompiles>(core_);
}

GpuResult<std::unique_ptr<backend::Kernel>> VulkanKernels::load(const KernelSpec& spec,
                                                                std::span<const std::byte> blob) {
  if (blob.size() >= kLongModuleBytes) {
    // What would refuse the pipeline is refused now; the driver's work waits
    // until the kernel is wanted (pipeline_threads.hpp).
    auto checked = check_spirv(blob);
    if (checked) checked = check_kernel_fits(*core_, spec);
    if (!checked) return std::unexpected(checked.error().context("loading kernel " + spec.name));
    auto kernel = std::make_unique<VulkanKernel>();
    kernel->module_bytes = blob.size();
    kernel->making =
        std::make_shared<PipelineInMaking>(PipelineJob{.core = core_,
                                                       .cache = cache_,
                                                       .spec = backend::OwnedSpec(spec),
                                                       .blob = {blob.begin(), blob.end()}},
                                           making_);
    return std::unique_ptr<backend::Kernel>(std::move(kernel));
  }
  auto k = load_kernel(core_, cache_->get(), spec, blob);
  if (!k) return std::unexpected(k.error());
  cache_->created();
  return std::unique_ptr<backend::Kernel>(std::move(*k));
}

backend::DeviceKernels::DriverCompile VulkanKernels::driver_compile(
    const backend::Kernel& kernel) const {
  const auto& k = static_cast<const VulkanKernel&>(kernel);
  // A pipeline still to be made is a long compile of the driver's on any
  // device: its making waits for the client's first launch, as lavapipe's
  // long compiles at a first dispatch do.
  if (!early_) return k.making ? DriverCompile::Long : DriverCompile::None;
  // Lavapipe's compile at a first dispatch grows with the module: at most
  // about a second under 32 KiB, cold, on a loaded machine; 4 s and more for
  // collab_fused's 117 to 127 KiB. The same line as the pipelines made on
  // threads of their own, so NL4D's temporal noise kernels (39 to 44 KiB)
  // count as long too (pipeline_threads.hpp, kLongModuleBytes).
  return k.module_bytes >= kLongModuleBytes ? DriverCompile::Long : DriverCompile::Short;
}

void VulkanKernels::compile_ahead(backend::Kernel& kernel) {
  auto& k = static_cast<VulkanKernel&>(kernel);
  if (k.making) k.making->begin();
  if (!early_) return;
  if (k.compiled_ahead.exchange(true)) return;
  if (k.objects) {
    early_->submit(k.objects);
  } else if (k.making) {
    k.making->compile_ahead(early_);
  }
}

}  // namespace lumivex::gpu::vulkan
