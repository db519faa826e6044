// The device a stream runs on, as the user names it, and the selector each
// GPU runtime receives for it.
//
// Owns: Device, its parsing and text, the per-runtime selectors. Depends on:
// accelerate.hpp and the GPU runtime's value types. Thread safety: plain
// values and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumivex/core/accelerate.hpp"
#include "lumivex/error.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::core {

struct Device {
  enum class Kind : uint8_t { Default, Discrete, Integrated, Virtual, Cpu };
  Kind kind = Kind::Default;
  size_t index = 0;  // Discrete, Integrated and Virtual only

  static Device default_device() { return {.kind = Kind::Default, .index = 0}; }
  static Device discrete(size_t index) { return {.kind = Kind::Discrete, .index = index}; }
  static Device integrated(size_t index) { return {.kind = Kind::Integrated, .index = index}; }
  static Device virtual_gpu(size_t index) { return {.kind = Kind::Virtual, .index = index}; }
  static Device cpu() { return {.kind = Kind::Cpu, .index = 0}; }

  // "default", "cpu", "discrete[:N]", "integrated[:N]", "virtual[:N]";
  // compared exactly (no trimming, case-sensitive).
  static Result<Device> from_str(std::string_view text);

  friend bool operator==(const Device& a, const Device& b) {
    return a.kind == b.kind && (!a.has_index() || a.index == b.index);
  }

 private:
  bool has_index() const {
    return kind == Kind::Discrete || kind == Kind::Integrated || kind == Kind::Virtual;
  }
};

// "Default", "Cpu", "Discrete { index: N }", "Integrated { index: N }",
// "Virtual { index: N }".
std::string to_text(const Device& d);

// The Vulkan runtime serves every device kind.
gpu::DeviceSelector vulkan_selector(const Device& d);
// The CUDA runtime serves Default (device 0) and Discrete N (device N) only.
std::optional<gpu::DeviceSelector> cuda_selector(const Device& d);
// The selector of the accelerator's runtime, or none when it does not serve
// the device.
std::optional<gpu::DeviceSelector> selector_for(Accelerator a, const Device& d);

}  // namespace lumivex::core
