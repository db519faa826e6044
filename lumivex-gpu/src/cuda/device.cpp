// Device enumeration and properties; see device.hpp.
#include "cuda/device.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "cuda/driver.hpp"
#include "cuda/library.hpp"

namespace lumivex::gpu::cuda {

namespace {

// Every element type the dialect has is naturally aligned at 16 bytes or
// less, which is all a view needs on CUDA; it is also what lavapipe asks, so
// the engine lays out its buffers alike on both back ends.
constexpr uint64_t kViewAlignment = 16;

// Kernel parameters are limited to 4 KiB; half of it is left to the buffer
// pointers, which share that space with the scalar struct.
constexpr uint32_t kScalarBytes = 2048;

}  // namespace

GpuResult<DeviceInfo> device_info(const DriverApi& api, CUdevice device) {
  DeviceInfo info;
  DeviceProps& p = info.props;
  GpuResult<void> status;
  auto attr = [&](int which) -> int {
    int value = 0;
    if (status)
      status = check(api, api.cuDeviceGetAttribute(&value, which, device), "cuDeviceGetAttribute");
    return value;
  };
  const int major = attr(kAttrComputeCapabilityMajor);
  const int minor = attr(kAttrComputeCapabilityMinor);
  const int integrated = attr(kAttrIntegrated);
  const int threads = attr(kAttrMaxThreadsPerBlock);
  const int warp = attr(kAttrWarpSize);
  const int shared = attr(kAttrMaxSharedPerBlock);
  const int shared_optin = attr(kAttrMaxSharedPerBlockOptin);
  for (int a = 0; a < 3; ++a) {
    info.max_block_dim[a] = static_cast<uint32_t>(attr(kAttrMaxBlockDimX + a));
    p.max_group_count[a] = static_cast<uint32_t>(attr(kAttrMaxGridDimX + a));
  }
  if (!status) return std::unexpected(status.error());

  char name[256] = {};
  if (auto ok = check(api, api.cuDeviceGetName(name, sizeof name - 1, device), "cuDeviceGetName");
      !ok) {
    return std::unexpected(ok.error());
  }
  size_t total = 0;
  if (auto ok = check(api, api.cuDeviceTotalMem(&total, device), "cuDeviceTotalMem"); !ok) {
    return std::unexpected(ok.error());
  }
  int driver_version = 0;
  if (auto ok = check(api, api.cuDriverGetVersion(&driver_version), "cuDriverGetVersion"); !ok) {
    return std::unexpected(ok.error());
  }

  info.compute_capability = major * 10 + minor;
  p.backend = Backend::Cuda;
  p.type = integrated != 0 ? DeviceType::Integrated : DeviceType::Discrete;
  p.name = name;
  p.identity = p.name + " sm_" + std::to_string(info.compute_capability) + " driver " +
               std::to_string(driver_version);
  p.storage_offset_alignment = kViewAlignment;
  // Kernels above the static limit take dynamic shared memory, which the
  // loader opts in to up to this device's larger limit.
  p.max_shared_bytes = static_cast<uint64_t>(std::max(shared, shared_optin));
  p.max_storage_range = std::min<uint64_t>(total, 0xffffffffu);
  p.max_group_threads = static_cast<uint32_t>(threads);
  p.max_push_constant_bytes = kScalarBytes;
  p.subgroup_size = static_cast<uint32_t>(warp);
  p.subgroup_ops = kSubgroupBasic | kSubgroupShuffle | kSubgroupShuffleRelative;
  p.full_subgroups = true;
  // 64-bit atomicAdd on global memory: every device NVRTC compiles for.
  p.buffer_int64_atomics = true;
  // A texel read is a read through the buffer's pointer (codegen/cuda.cpp).
  p.texel_bindings = true;
  // A GPU: its compiler (NVRTC, and the driver's for PTX) runs on the thread
  // that loads a kernel, which compiles it whole; its warps read a buffer
  // together and skip a branch none of their threads takes. Every trait is
  // false.
  p.traits = DeviceTraits{};
  return info;
}

GpuResult<std::vector<DeviceProps>> list_devices(const DriverApi& a) {
  // A driver without devices is an empty list, not a failure.
  if (CUresult r = a.cuInit(0); r != kCudaSuccess) {
    if (r == kCudaErrorNoDevice) return std::vector<DeviceProps>{};
    return std::unexpected(driver_fault(a, r, "cuInit"));
  }
  int count = 0;
  if (auto ok = check(a, a.cuDeviceGetCount(&count), "cuDeviceGetCount"); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<DeviceProps> out;
  for (int i = 0; i < count; ++i) {
    CUdevice dev = 0;
    if (auto ok = check(a, a.cuDeviceGet(&dev, i), "cuDeviceGet"); !ok) {
      return std::unexpected(ok.error());
    }
    auto info = device_info(a, dev);
    if (!info) return std::unexpected(info.error());
    out.push_back(std::move(info->props));
  }
  return out;
}

GpuResult<std::vector<DeviceProps>> list_cuda_devices() {
  auto api = driver_api();
  if (!api) return std::unexpected(api.error());
  return list_devices(**api);
}

}  // namespace lumivex::gpu::cuda
