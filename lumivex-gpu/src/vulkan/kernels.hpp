// The compiled kernels of one Vulkan device: the front end's table, and
// pipeline creation from SPIR-V for it.
//
// Owns: VulkanKernels. Depends on: pipeline.hpp, device.hpp, backend.hpp.
// Thread safety: load() runs on compile threads, several at once (Vulkan
// lets pipelines of one device be created concurrently).
#pragma once

#include <memory>

#include "backend.hpp"
#include "vulkan/device.hpp"

namespace lumivex::gpu::vk {

class VulkanKernels final : public detail::DeviceKernels {
 public:
  explicit VulkanKernels(std::shared_ptr<const DeviceCore> core) : core_(std::move(core)) {}

  const DeviceProps& props() const override { return core_->physical.props; }
  const detail::Compiler& compiler() const override { return detail::vulkan_compiler(); }
  GpuResult<std::unique_ptr<detail::Kernel>> load(const KernelSpec& spec,
                                                  std::span<const std::byte> blob) override;

  const std::shared_ptr<const DeviceCore>& core() const { return core_; }

 private:
  std::shared_ptr<const DeviceCore> core_;
};

}  // namespace lumivex::gpu::vk
