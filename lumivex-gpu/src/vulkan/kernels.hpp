// The compiled kernels of one Vulkan device: the front end's table, pipeline
// creation from SPIR-V for it (for a large module on a thread of its own,
// pipeline_threads.hpp), and the device's pipeline cache, written to disk
// after kernels were built.
//
// Owns: VulkanKernels and the device's PipelineCache. Depends on:
// pipeline.hpp, pipeline_threads.hpp, pipeline_cache.hpp, device.hpp,
// backend/backend.hpp, the Vulkan compiler (codegen/glsl.hpp).
// Thread safety: load() runs on compile threads, several at once (Vulkan
// lets pipelines of one device be created concurrently).
#pragma once

#include <memory>

#include "backend/backend.hpp"
#include "codegen/glsl.hpp"
#include "vulkan/device.hpp"
#include "vulkan/early_compiles.hpp"
#include "vulkan/pipeline_cache.hpp"
#include "vulkan/pipeline_threads.hpp"

namespace lumivex::gpu::vulkan {

class VulkanKernels final : public backend::DeviceKernels {
 public:
  // The kernels of the device, with its pipeline cache kept in the runtime
  // configuration's kernel cache directory (in memory only without one).
  static GpuResult<std::shared_ptr<VulkanKernels>> create(std::shared_ptr<const DeviceCore> core);

  const DeviceProps& props() const override { return core_->physical.props; }
  const backend::Compiler& compiler() const override { return codegen::vulkan_compiler(); }
  // A loaded kernel: its pipeline made here, or for a large module set
  // going on a thread of its own.
  GpuResult<std::unique_ptr<backend::Kernel>> load(const KernelSpec& spec,
                                                   std::span<const std::byte> blob) override;
  void loaded() override { cache_->save(); }
  DriverCompile driver_compile(const backend::Kernel& kernel) const override;
  void compile_ahead(backend::Kernel& kernel) override;
  bool driver_compiles_running() override { return early_ && early_->running(); }
  bool wait_driver_compiles(backend::WaitBound& bound) override {
    return !early_ || early_->wait(bound);
  }
  bool pipelines_in_making() override { return making_->running(); }
  bool wait_pipelines_made(backend::WaitBound& bound) override { return making_->wait(bound); }

  const std::shared_ptr<const DeviceCore>& core() const { return core_; }
  const PipelineCache& pipeline_cache() const { return *cache_; }

 private:
  VulkanKernels(std::shared_ptr<const DeviceCore> core, std::unique_ptr<PipelineCache> cache);
  std::shared_ptr<const DeviceCore> core_;  // first: released last
  // Shared with the threads making pipelines.
  std::shared_ptr<PipelineCache> cache_;
  std::shared_ptr<PipelineThreads> making_ = std::make_shared<PipelineThreads>();
  // On a device whose driver compiles a pipeline at its first dispatch (the
  // CPU adapter): each pipeline is dispatched once when asked to compile
  // ahead.
  std::shared_ptr<EarlyCompiles> early_;
};

}  // namespace lumivex::gpu::vulkan
