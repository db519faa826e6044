#include "lumivex/core/setup/memory_shortage.hpp"

#include <span>
#include <string>
#include <string_view>

#include "lumivex/core/support/ascii_case.hpp"

namespace lumivex::core {
namespace {

// Lower-case, as the texts below are matched.
constexpr std::string_view kHost[] = {
    "host memory",                   // the runtime's own ("ran out of host memory")
    "out_of_host_memory",            // VK_ERROR_OUT_OF_HOST_MEMORY
    "nvrtc_error_out_of_memory",     // NVRTC compiles on the host
    "not enough memory or threads",  // a compile thread's stack could not be mapped
    "bad_alloc",                     // an allocation of the C++ runtime
    "cannot allocate memory",        // ENOMEM
};
constexpr std::string_view kDevice[] = {
    "out_of_device_memory",      // VK_ERROR_OUT_OF_DEVICE_MEMORY
    "out_of_pool_memory",        // VK_ERROR_OUT_OF_POOL_MEMORY
    "cuda_error_out_of_memory",  // the CUDA driver's allocations
    "device memory than the device gives",
};
// Last: CUDA's out-of-memory text says "out of memory" too.
constexpr std::string_view kAnyAllocation[] = {"out of memory"};

bool mentions(const std::string& text, std::span<const std::string_view> markers) {
  for (std::string_view m : markers) {
    if (text.find(m) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

MemoryShortage memory_shortage(const Error& error) {
  const std::string text = ascii_lower(error.chain());
  if (mentions(text, kHost)) return MemoryShortage::Host;
  if (mentions(text, kDevice)) return MemoryShortage::Device;
  // An allocation that failed in the engine's own code.
  if (mentions(text, kAnyAllocation)) return MemoryShortage::Host;
  return MemoryShortage::None;
}

}  // namespace lumivex::core
