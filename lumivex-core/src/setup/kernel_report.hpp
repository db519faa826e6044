// What building a stream's kernels cost, told to the user once per stream.
//
// Owns: report_stream_kernels. Depends on: the GPU runtime's client and
// configuration, logging.hpp. Thread safety: callable from any thread; it
// only reads the client's counters and the installed configuration.
//
// Log events (target "lumivex_core::warmup"): INFO when the stream compiled
// kernels (a first run for this device and these settings waits for that),
// with whether later runs load them from the kernel cache; DEBUG when every
// kernel came from the cache or was already built in this process.
#pragma once

#include <chrono>

#include "lumivex/gpu/client.hpp"

namespace lumivex::core {

// `took` is the stream's creation, which compiling dominates when it happens.
void report_stream_kernels(const gpu::GpuClient& client, std::chrono::steady_clock::duration took);

}  // namespace lumivex::core
