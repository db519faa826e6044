// The compiled kernels of one CUDA device: the front end's table, and module
// loading from PTX in the device's primary context.
//
// Owns: CudaKernels and the CudaKernel it loads (module and function).
// Depends on: driver.hpp, device.hpp, compiler.hpp, backend.hpp. Thread
// safety: load() runs on compile threads, several at once (each pushes the
// context on its own thread).
#pragma once

#include <memory>

#include "backend/backend.hpp"
#include "cuda/compiler.hpp"
#include "cuda/device.hpp"
#include "cuda/driver.hpp"

namespace lumivex::gpu::cuda {

class CudaKernel final : public backend::Kernel {
 public:
  // Shared with the launches queued with it: a kernel released while they
  // run keeps its module until they have finished.
  std::shared_ptr<const Module> module;
  CUfunction function = nullptr;
  unsigned dynamic_shared = 0;
};

class CudaKernels final : public backend::DeviceKernels {
 public:
  CudaKernels(std::shared_ptr<Context> ctx, DeviceInfo info, int arch)
      : ctx_(std::move(ctx)), info_(std::move(info)), compiler_(arch) {}

  const DeviceProps& props() const override { return info_.props; }
  const backend::Compiler& compiler() const override { return compiler_; }
  GpuResult<std::unique_ptr<backend::Kernel>> load(const KernelSpec& spec,
                                                   std::span<const std::byte> blob) override;

  const std::shared_ptr<Context>& context() const { return ctx_; }
  const DeviceInfo& info() const { return info_; }

 private:
  std::shared_ptr<Context> ctx_;
  DeviceInfo info_;
  NvrtcCompiler compiler_;
};

}  // namespace lumivex::gpu::cuda
