// Choosing the accelerator of a stream: the first of the priority list whose
// runtime opens on the requested device.
//
// Owns: sniff_best_accelerator. Depends on: accelerate.hpp, device.hpp,
// probe.hpp. Thread safety: may be called from any thread; the probes
// serialise on the process-wide probe lock.
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "lumivex/core/accelerate.hpp"
#include "lumivex/core/device.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::core {

// Whether an accelerator's runtime opens for a selector (the real one opens a
// client with open_client and releases it at once).
using AcceleratorProbe = std::function<bool(Accelerator, gpu::DeviceSelector)>;

// Walks the list in order, probing each accelerator that serves the device
// (CUDA only for Default and Discrete devices, skipped silently otherwise).
// None when nothing opens or the list is empty. Probes on every call.
std::optional<Accelerator> sniff_best_accelerator(std::span<const Accelerator> accelerators,
                                                  const Device& device);
std::optional<Accelerator> sniff_best_accelerator(std::span<const Accelerator> accelerators,
                                                  const Device& device,
                                                  const AcceleratorProbe& probe);

}  // namespace lumivex::core
