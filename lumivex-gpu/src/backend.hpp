// The interface each back end (vulkan/, cuda/) implements. The front end
// (client.cpp) validates launches, detects aliasing, keys and caches compiled
// kernels and checks device limits; a back end only generates, compiles,
// loads, allocates, records and reads.
//
// Internal to lumivex-gpu. Thread safety: a ClientImpl is used by one thread
// at a time; compile_blob may run on a separate compile thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lumivex/gpu/client.hpp"

namespace lumivex::gpu::detail {

class BufferImpl {
 public:
  virtual ~BufferImpl() = default;
  virtual uint64_t size() const = 0;
};

// A compiled kernel loaded on a device.
class Kernel {
 public:
  virtual ~Kernel() = default;
  KernelSpec spec;
  KernelKey key;
  uint32_t alias_mask = 0;
};

// The state behind a ReadFuture.
class ReadState {
 public:
  virtual ~ReadState() = default;
  virtual GpuResult<std::vector<std::byte>> wait() = 0;
  // Called when the future is dropped un-waited: must not block on the device.
  virtual void abandon() {}
};

// A ReadState that already holds its outcome.
class ReadyRead final : public ReadState {
 public:
  explicit ReadyRead(GpuResult<std::vector<std::byte>> r) : result_(std::move(r)) {}
  GpuResult<std::vector<std::byte>> wait() override { return std::move(result_); }

 private:
  GpuResult<std::vector<std::byte>> result_;
};

// Code generation and compilation for one back end; needs no device.
class Compiler {
 public:
  virtual ~Compiler() = default;
  // Full generated source; starts with the kernel's name and key.
  virtual GpuResult<std::string> generate(const KernelSpec& spec, uint32_t alias_mask,
                                          const KernelKey& key) const = 0;
  // Compiler name and version, and the options, for the on-disk cache key.
  virtual std::string identity() const = 0;
  // Compiles generated source into a loadable blob (SPIR-V, PTX). A failure
  // carries the numbered source and the compiler's log.
  virtual GpuResult<std::vector<std::byte>> compile(const KernelSpec& spec,
                                                    const std::string& source) const = 0;
};

class ClientImpl {
 public:
  virtual ~ClientImpl() = default;
  virtual const DeviceProps& props() const = 0;
  virtual const Compiler& compiler() const = 0;

  virtual GpuResult<std::shared_ptr<BufferImpl>> alloc(uint64_t size) = 0;
  virtual GpuResult<std::shared_ptr<BufferImpl>> upload(std::span<const std::byte> bytes) = 0;

  // Loads a compiled blob; a blob that does not load is an error, never a crash
  // (the caller then recompiles from source).
  virtual GpuResult<std::unique_ptr<Kernel>> load(const KernelSpec& spec,
                                                  std::span<const std::byte> blob) = 0;

  // Bindings are validated by the front end: count, ranges, alignment.
  virtual GpuResult<void> launch(Kernel& kernel, LaunchGrid grid,
                                 std::span<const BufferView> bindings,
                                 std::span<const ScalarValue> scalars) = 0;

  virtual GpuResult<std::vector<std::byte>> read(const BufferView& view) = 0;
  virtual std::shared_ptr<ReadState> read_later(const BufferView& view) = 0;
  virtual GpuResult<void> wait_all() = 0;
  virtual uint64_t submits() const = 0;
};

// Back-end entry points, defined in vulkan/ and cuda/.
GpuResult<std::unique_ptr<ClientImpl>> open_vulkan(DeviceSelector device);
GpuResult<std::vector<DeviceProps>> list_vulkan_devices();
const Compiler& vulkan_compiler();

GpuResult<std::unique_ptr<ClientImpl>> open_cuda(DeviceSelector device);
GpuResult<std::vector<DeviceProps>> list_cuda_devices();
// Offline CUDA compiler for a baseline architecture; the NVRTC library is
// loaded on first use, so this fails cleanly (DriverMissing) without it.
const Compiler& cuda_compiler();

}  // namespace lumivex::gpu::detail
