// A creation no accelerator served, told in the script's terms: what the
// call asked for (accelerators and device as written, or their defaults),
// why each accelerator asked for could not serve it, what this machine has,
// and the argument to write that runs.
//
// Owns: no_accelerator_advice. Depends on: raw_params.hpp, arguments.hpp
// (the names) and the engine's plane options and machine inventory. Thread
// safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "lumivex/core/planar/plane_options.hpp"
#include "lumivex/core/setup/machine.hpp"
#include "raw_params.hpp"

namespace lumivex::vs {

// "device" as a script writes it: "cpu", "discrete", "discrete:1", ...
std::string device_text(const core::Device& device);

// What follows the engine's "no accelerator from the priority list is
// available", from the call's arguments and the machine's inventory.
std::string no_accelerator_advice(const RawParams& raw, const core::PlaneOptions& options,
                                  const std::vector<core::MachineAccelerator>& machine);

}  // namespace lumivex::vs
