// The accelerators the engine can run on and their default priority.
//
// Owns: Accelerator and its texts. Depends on: the GPU runtime's value types
// only (to name its back end). Thread safety: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lumivex/gpu/types.hpp"

namespace lumivex::core {

// Codes 0 and 1 in declaration order.
enum class Accelerator : uint8_t { Cuda, Vulkan };

// CUDA first, then Vulkan.
std::vector<Accelerator> get_default_accelerators();

// Display text ("cuda", "vulkan"): used in log events and by users.
std::string display_name(Accelerator a);
// Debug text ("Cuda", "Vulkan"): used inside the plane options' text form.
std::string to_text(Accelerator a);
// "[" texts separated by ", " "]"
std::string to_text(const std::vector<Accelerator>& list);

// The GPU runtime's back end that serves an accelerator.
gpu::Backend backend_of(Accelerator a);

}  // namespace lumivex::core
