// CUDA devices: driver initialisation, enumeration and the properties the
// front end checks launches against.
//
// Owns: nothing; reads the driver. Depends on: api.hpp, types.hpp. Thread safety: any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "cuda/api.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::cuda {

struct DeviceInfo {
  DeviceProps props;
  int compute_capability = 0;  // major * 10 + minor
  uint32_t max_block_dim[3] = {0, 0, 0};
};

GpuResult<DeviceInfo> device_info(const DriverApi& api, CUdevice device);

// Every device in the driver's order; empty when the driver has none.
GpuResult<std::vector<DeviceProps>> list_devices(const DriverApi& api);

// The devices of this machine's CUDA driver, loaded on first use.
GpuResult<std::vector<DeviceProps>> list_cuda_devices();

}  // namespace lumivex::gpu::cuda
