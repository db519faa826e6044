/*
 * Composes the advice given when no accelerator could serve a call. The text grows in a fixed
 * order: what was asked, why each accelerator on the list failed, what the machine has, and the
 * argument to write instead. The reasons and the suggestion are both worked out from the same
 * inventory, where a non-empty missing text marks an accelerator that did not start. The helpers
 * return pointers into that inventory, so it must outlive their use.
 */
#include "device_advice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "arguments.hpp"
#include "as_written.hpp"

namespace lumivex::vs {
namespace {

using core::Accelerator;
using core::Device;
using core::MachineAccelerator;
using Kind = Device::Kind;

std::string_view kind_text(Kind kind) {
  switch (kind) {
    case Kind::Default:
      return "default";
    case Kind::Discrete:
      return "discrete";
    case Kind::Integrated:
      return "integrated";
    case Kind::Virtual:
      return "virtual";
    case Kind::Cpu:
      return "cpu";
  }
  return "";
}

// Whether a listed device is the one a selector names; Default takes any.
bool names(const Device& wanted, const core::MachineDevice& d) {
  // Default carries no kind to compare, so it is settled before the equality test, which would
  // otherwise look for a device listed as default.
  if (wanted.kind == Kind::Default) return true;
  return d.device == wanted;
}

// Gives the first listed device that fits, or null. Its rule for CUDA is repeated in why_not, and
// the two have to change together or the reason given will contradict the advice.
const core::MachineDevice* serving(const MachineAccelerator& m, const Device& wanted) {
  if (!m.missing.empty()) return nullptr;
  // CUDA serves the default and discrete devices only.
  if (m.accelerator == Accelerator::Cuda && wanted.kind != Kind::Default &&
      wanted.kind != Kind::Discrete) {
    return nullptr;
  }
  for (const auto& d : m.devices) {
    if (names(wanted, d)) return &d;
  }
  return nullptr;
}

const MachineAccelerator* find(const std::vector<MachineAccelerator>& machine, Accelerator a) {
  const auto it = std::ranges::find(machine, a, &MachineAccelerator::accelerator);
  return it == machine.end() ? nullptr : &*it;
}

// Why one accelerator of the call's list does not serve the device.
std::string why_not(const MachineAccelerator& m, const Device& wanted) {
  const std::string name = core::display_name(m.accelerator);
  // The tests run from the broadest cause to the narrowest. An accelerator that did not start is
  // reported with its own message before its device list is looked at, since an empty list would
  // then say nothing new.
  if (!m.missing.empty()) return fmt::format("{} did not start ({})", name, m.missing);
  if (m.accelerator == Accelerator::Cuda && wanted.kind != Kind::Default &&
      wanted.kind != Kind::Discrete) {
    return fmt::format("{} serves only discrete GPUs", name);
  }
  if (m.devices.empty()) return fmt::format("{} lists no device", name);
  // Only the kind is counted, not the index. Asking for discrete:2 where two discrete devices are
  // listed ends in "has 2 discrete devices, counted from 0", which tells the user that 1 is the
  // highest index.
  const auto of_kind = std::ranges::count_if(
      m.devices, [&](const core::MachineDevice& d) { return d.device.kind == wanted.kind; });
  if (of_kind == 0) return fmt::format("{} has no {} device", name, kind_text(wanted.kind));
  return fmt::format("{} has {} {} device{}, counted from 0", name, of_kind, kind_text(wanted.kind),
                     of_kind == 1 ? "" : "s");
}

// "vulkan with the cpu device \"llvmpipe\"" for each accelerator that started
// and lists a device.
std::string inventory(const std::vector<MachineAccelerator>& machine) {
  std::string out;
  for (const auto& m : machine) {
    if (!m.missing.empty() || m.devices.empty()) continue;
    std::string devices;
    for (const auto& d : m.devices) {
      if (!devices.empty()) devices += ", ";
      // A device listed under the default kind is shown by name alone, as its kind would tell the
      // reader nothing.
      devices += d.device.kind == Kind::Default
                     ? fmt::format("\"{}\"", d.name)
                     : fmt::format("{} \"{}\"", device_text(d.device), d.name);
    }
    if (!out.empty()) out += "; ";
    out += fmt::format("{} with {} {}", core::display_name(m.accelerator),
                       m.devices.size() == 1 ? "the device" : "the devices", devices);
  }
  return out;
}

// The call as written, or its defaults.
std::string asked(const RawParams& raw) {
  // The default values are spelled out in this function, so a change of either default has to be
  // made here too.
  const std::string accelerators =
      raw.accelerators ? written(&RawParams::accelerators, raw.accelerators->written)
                       : written(&RawParams::accelerators, "cuda,vulkan") + " (the default)";
  const std::string device = raw.device ? written(&RawParams::device, *raw.device)
                                        : written(&RawParams::device, "default") + " (the default)";
  return fmt::format("{} and {}", accelerators, device);
}

}  // namespace

std::string device_text(const Device& device) {
  const std::string_view kind = kind_text(device.kind);
  // Index 0 is left out because the bare kind already means the first device: discrete 0 gives
  // "discrete", discrete 1 gives "discrete:1". For the default and cpu kinds an index is dropped.
  if ((device.kind == Kind::Discrete || device.kind == Kind::Integrated ||
       device.kind == Kind::Virtual) &&
      device.index != 0) {
    return fmt::format("{}:{}", kind, device.index);
  }
  return std::string(kind);
}

std::string no_accelerator_advice(const RawParams& raw, const core::PlaneOptions& options,
                                  const std::vector<MachineAccelerator>& machine) {
  const Device& wanted = options.device;
  std::vector<Accelerator> asked_for;
  // Repeats are dropped and the order kept, so "cuda,vulkan,cuda" gives one reason for each
  // accelerator, CUDA first.
  for (Accelerator a : options.accelerators) {
    if (std::ranges::find(asked_for, a) == asked_for.end()) asked_for.push_back(a);
  }
  std::string reasons;
  for (size_t i = 0; i < asked_for.size(); ++i) {
    const MachineAccelerator* m = find(machine, asked_for[i]);
    if (m == nullptr) continue;
    if (!reasons.empty()) reasons += i + 1 == asked_for.size() ? ", and " : ", ";
    reasons += why_not(*m, wanted);
  }
  const std::string have = inventory(machine);
  std::string out = fmt::format("With {}: {}.", asked(raw), reasons);
  // With nothing in the inventory no argument could help, so the advice turns to drivers and ends
  // here.
  if (have.empty()) {
    // A driver that is there and failed to start (a process short of memory
    // fails so) needs something else than one that is not there.
    const bool installed_but_failed = std::ranges::any_of(
        machine, [](const auto& m) { return !m.missing.empty() && !m.not_installed; });
    return out + fmt::format(
                     " This machine has no device either accelerator serves: {}install the "
                     "driver of its GPU, or Mesa's Vulkan driver for the processor (lavapipe, "
                     "Debian's mesa-vulkan-drivers), and run the script again",
                     installed_but_failed ? "where a driver is there but did not start, give the "
                                            "process more memory or mend the driver; else "
                                          : "");
  }
  out += fmt::format(" This machine has {}.", have);
  // The argument to write: another device for an accelerator of the list,
  // else another accelerator (and, if it must be, another device).
  for (Accelerator a : asked_for) {
    // The call's own accelerators come first, so that only the device argument has to change. If
    // CUDA did not start and Vulkan lists just a cpu device, a call for discrete is told to write
    // device="cpu".
    const MachineAccelerator* m = find(machine, a);
    if (m != nullptr && m->missing.empty() && !m->devices.empty()) {
      return out + fmt::format(" Write {}=\"{}\"", name_of(&RawParams::device),
                               device_text(m->devices.front().device));
    }
  }
  // Reached when no accelerator on the list both started and lists a device, so a match here is
  // one the call did not name. The skip test is the same as in inventory, so a non-empty inventory
  // guarantees a match.
  for (const auto& m : machine) {
    if (!m.missing.empty() || m.devices.empty()) continue;
    const std::string accelerator = core::display_name(m.accelerator);
    // If the device asked for exists under this accelerator, naming the accelerator is enough.
    // Otherwise the first listed device is named as well, since changing one argument alone would
    // be refused again.
    if (serving(m, wanted) != nullptr) {
      return out + fmt::format(" Write {}=\"{}\"", name_of(&RawParams::accelerators), accelerator);
    }
    return out + fmt::format(" Write {}=\"{}\", {}=\"{}\"", name_of(&RawParams::accelerators),
                             accelerator, name_of(&RawParams::device),
                             device_text(m.devices.front().device));
  }
  return out;
}

}  // namespace lumivex::vs
