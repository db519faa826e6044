// Building one kernel for a device: generate its source, load it from the
// on-disk cache or compile it, load it on the device, and keep it in the
// device's table so every client of the device shares it.
//
// Owns: nothing. Depends on: backend.hpp, the disk cache, the runtime
// configuration. Thread safety: build functions run on compile threads,
// several at once; counters are atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "backend.hpp"

namespace lumivex::gpu::detail {

// What builds did for one client; shared with its background builds, which
// may finish after the client is gone.
struct BuildCounters {
  std::atomic<uint64_t> compiles{0};     // compiled from source
  std::atomic<uint64_t> cache_loads{0};  // loaded from the on-disk cache
};

// Refuses a kernel the device cannot run: shared memory, threads per
// workgroup, scalar bytes, subgroups.
GpuResult<void> check_limits(const DeviceProps& props, const KernelSpec& spec);

// The device's kernel of `key`, built on the calling thread (which must be a
// compile thread) unless it is already built or being built elsewhere.
GpuResult<Kernel*> obtain_kernel(DeviceKernels& device, const KernelSpec& spec, uint32_t alias_mask,
                                 const KernelKey& key, BuildCounters& counters);

}  // namespace lumivex::gpu::detail
