// The process-wide counters behind diagnostics.hpp, one set per back end;
// each back end counts at the driver call that creates the object.
//
// Owns: the counters. Depends on: diagnostics.hpp. Thread safety: atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "lumivex/gpu/diagnostics.hpp"

namespace lumivex::gpu::backend {

struct Counters {
  std::atomic<uint64_t> instances{0};
  std::atomic<uint64_t> devices{0};
  std::atomic<uint64_t> memory_blocks{0};
  std::atomic<uint64_t> buffers{0};
  std::atomic<uint64_t> staging_blocks{0};
  std::atomic<uint64_t> sync_objects{0};
  std::atomic<uint64_t> command_buffers{0};
  std::atomic<uint64_t> driver_primings{0};
};

Counters& counters(Backend backend);

}  // namespace lumivex::gpu::backend
