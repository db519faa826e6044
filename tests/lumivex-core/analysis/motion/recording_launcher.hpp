// A motion launcher that runs nothing: it records every launch (kernel,
// grid, bindings, scalars) and checks each binding as a device would, its
// offset on the storage-buffer alignment and its bytes inside its buffer; and
// buffers of a given size without a device, for passes at full-HD sizes.
//
// Owns: RecordingLauncher, Recorded and sized_buffer. Depends on: the GPU
// runtime's front-end types (its buffer interface) and the motion launcher.
// Thread safety: one test thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kernels/motion/launcher.hpp"
#include "lumivex/gpu/client.hpp"

namespace lumivex::test::analysis::motion {

// A buffer of `bytes` bytes that no device holds.
gpu::GpuBuffer sized_buffer(uint64_t bytes);

struct Recorded {
  std::string kernel;
  gpu::LaunchGrid grid;
  std::vector<gpu::BufferView> bindings;
  std::vector<gpu::ScalarValue> scalars;
  std::map<std::string, int64_t> consts;  // the compile-time values by name

  uint64_t offset(size_t binding) const { return bindings.at(binding).offset; }
  uint64_t bytes(size_t binding) const { return bindings.at(binding).size; }
  uint32_t uint_scalar(size_t i) const { return std::get<uint32_t>(scalars.at(i)); }
};

class RecordingLauncher final : public core::kernels::motion::MotionLauncher {
 public:
  explicit RecordingLauncher(uint64_t alignment) : alignment_(alignment) {}

  gpu::GpuResult<void> launch(const core::kernels::motion::KernelHandle& kernel,
                              gpu::LaunchGrid grid, std::span<const gpu::BufferView> bindings,
                              std::span<const gpu::ScalarValue> scalars) override;

  const std::vector<Recorded>& launches() const { return launches_; }
  std::vector<std::string> kernels() const;
  void clear() { launches_.clear(); }

 private:
  uint64_t alignment_;
  std::vector<Recorded> launches_;
};

}  // namespace lumivex::test::analysis::motion
