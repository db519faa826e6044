// Text forms of the runtime's value types.
#include "lumivex/gpu/types.hpp"

#include <cinttypes>
#include <cstdio>

namespace lumivex::gpu {

// Gives enum values, device selectors, kernel keys and faults a printable form, and turns a
// device's type into the selector kind that would pick it. The switches have no default label: a
// value outside the listed cases drops to the return after the switch, so the caller still gets a
// usable result. The functions returning const char* hand out string literals, which nobody frees;
// the others build a new string.
const char* backend_name(Backend b) {
  switch (b) {
    case Backend::Cuda:
      return "cuda";
    case Backend::Vulkan:
      return "vulkan";
  }
  return "unknown";
}

// The index is printed only for the kinds that carry one here: Discrete with index 1 gives
// "discrete:1", while Default and Cpu ignore it.
std::string to_string(const DeviceSelector& d) {
  using K = DeviceSelector::Kind;
  switch (d.kind) {
    case K::Default:
      return "default";
    case K::Cpu:
      return "cpu";
    case K::Discrete:
      return "discrete:" + std::to_string(d.index);
    case K::Integrated:
      return "integrated:" + std::to_string(d.index);
    case K::Virtual:
      return "virtual:" + std::to_string(d.index);
  }
  return "unknown";
}

const char* device_type_name(DeviceType t) {
  switch (t) {
    case DeviceType::Discrete:
      return "discrete";
    case DeviceType::Integrated:
      return "integrated";
    case DeviceType::Virtual:
      return "virtual";
    case DeviceType::Cpu:
      return "cpu";
    case DeviceType::Other:
      return "other";
  }
  return "other";
}

DeviceSelector::Kind selector_kind(DeviceType t) {
  using K = DeviceSelector::Kind;
  switch (t) {
    case DeviceType::Discrete:
      return K::Discrete;
    case DeviceType::Integrated:
      return K::Integrated;
    case DeviceType::Virtual:
      return K::Virtual;
    case DeviceType::Cpu:
      return K::Cpu;
    case DeviceType::Other:
      // Other has no selector kind of its own, so it ends as Default.
      break;
  }
  return K::Default;
}

std::string KernelKey::hex() const {
  // Two 16-digit halves and the terminating NUL. The zero padding keeps keys distinct: unpadded,
  // high 0x1 with low 0x23 and high 0x12 with low 0x3 would both read "123".
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016" PRIx64 "%016" PRIx64, high, low);
  return buf;
}

const char* fault_kind_name(GpuFault::Kind k) {
  using K = GpuFault::Kind;
  switch (k) {
    case K::DriverMissing:
      return "DriverMissing";
    case K::NoDevice:
      return "NoDevice";
    case K::Unsupported:
      return "Unsupported";
    case K::Compile:
      return "Compile";
    case K::Limit:
      return "Limit";
    case K::OutOfMemory:
      return "OutOfMemory";
    case K::Device:
      return "Device";
    case K::InvalidArgument:
      return "InvalidArgument";
    case K::Configured:
      return "Configured";
  }
  return "Unknown";
}

std::string GpuFault::debug() const {
  return std::string(fault_kind_name(kind_)) + "(\"" + chain() + "\")";
}

}  // namespace lumivex::gpu
