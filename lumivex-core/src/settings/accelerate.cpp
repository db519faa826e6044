/*
 * Gives the default accelerator list and maps an accelerator to its names and its gpu backend.
 */
#include "lumivex/core/accelerate.hpp"

namespace lumivex::core {

// The order is a priority, Cuda ahead of Vulkan.
std::vector<Accelerator> get_default_accelerators() {
  return {Accelerator::Cuda, Accelerator::Vulkan};
}

// Whatever is not Cuda counts as Vulkan, as in to_text and backend_of, so a new enumerator needs a
// branch in all three.
std::string display_name(Accelerator a) { return a == Accelerator::Cuda ? "cuda" : "vulkan"; }

std::string to_text(Accelerator a) { return a == Accelerator::Cuda ? "Cuda" : "Vulkan"; }

std::string to_text(const std::vector<Accelerator>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ", ";
    out += to_text(list[i]);
  }
  out += "]";
  return out;
}

gpu::Backend backend_of(Accelerator a) {
  return a == Accelerator::Cuda ? gpu::Backend::Cuda : gpu::Backend::Vulkan;
}

}  // namespace lumivex::core
