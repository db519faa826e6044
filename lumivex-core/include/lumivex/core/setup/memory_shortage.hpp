// Which memory an error says ran short: the process's own (host memory) or
// the device's. A GpuFault's kind does not survive its conversion into a
// general Error, so this reads the texts the GPU runtime, the drivers and
// the C++ runtime give an allocation that failed.
//
// Owns: MemoryShortage, memory_shortage. Depends on: lumivex/error.hpp only.
// Thread safety: pure functions.
#pragma once

#include <cstdint>

#include "lumivex/error.hpp"

namespace lumivex::core {

enum class MemoryShortage : uint8_t { None, Host, Device };

// Host when any part of the chain says host memory ran out (a host
// allocation, a compile, a thread's stack); else Device when one says the
// device's memory did; else None.
MemoryShortage memory_shortage(const Error& error);

}  // namespace lumivex::core
