// What the runtime asked of the drivers since the process started, for
// benchmarks and for tests that prove a steady state (no allocation and no
// sync object per frame) and one device per process.
//
// Owns: read access to the process-wide counters. Depends on: types.hpp.
// Thread safety: callable from any thread; the figures are atomic counts.
#pragma once

#include <cstdint>

#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu {

// Totals since the process started; none of them ever decreases.
struct RuntimeCounters {
  uint64_t instances = 0;        // Vulkan instances created
  uint64_t devices = 0;          // logical devices (Vulkan) or contexts retained (CUDA)
  uint64_t memory_blocks = 0;    // device memory allocated from the driver
  uint64_t buffers = 0;          // buffer objects created (Vulkan) or allocations (CUDA)
  uint64_t staging_blocks = 0;   // host-visible or pinned blocks for uploads and read-backs
  uint64_t sync_objects = 0;     // fences (Vulkan) and events (CUDA) created
  uint64_t command_buffers = 0;  // command buffers and descriptor pools (Vulkan)
  uint64_t driver_primings = 0;  // the driver's compiler run at a device's opening (Vulkan)
};

RuntimeCounters runtime_counters(Backend backend);

}  // namespace lumivex::gpu
