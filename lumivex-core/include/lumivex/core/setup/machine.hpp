// What this machine offers each accelerator, for a refusal that tells a user
// why no accelerator served the device they asked for: the devices each
// runtime lists, or why the runtime does not start (its driver or, for CUDA,
// its kernel compiler not found).
//
// Owns: MachineDevice, MachineAccelerator, machine_accelerators. Depends on:
// accelerate.hpp, device.hpp and the GPU runtime. Thread safety: may be called
// from any thread; it opens and lists devices afresh on every call, so it
// belongs on a path that has failed already, not on a frame's.
#pragma once

#include <string>
#include <vector>

#include "lumivex/core/accelerate.hpp"
#include "lumivex/core/device.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::core {

struct MachineDevice {
  Device device;  // the selector that names it (Default for a kind no selector names)
  gpu::DeviceType type = gpu::DeviceType::Other;
  std::string name;
};

struct MachineAccelerator {
  Accelerator accelerator = Accelerator::Vulkan;
  // In the runtime's order; empty when it did not start or lists none.
  std::vector<MachineDevice> devices;
  // Why the runtime did not start ("CUDA driver library libcuda.so.1 not
  // found"); empty when it started. The causes go to the debug log
  // (target "lumivex_core::probe").
  std::string missing;
  // Its driver (or compiler) library is not there at all, as against one
  // that is there and failed to start.
  bool not_installed = false;
};

// CUDA, then Vulkan.
std::vector<MachineAccelerator> machine_accelerators();

}  // namespace lumivex::core
