// A stand-in for the CUDA driver, in process, so the client's driver calls
// run on machines without a GPU. Device memory is host memory; copies happen
// at once, but a recorded event reports itself unfinished to its first
// `event_latency` queries (or for ever when the device hangs), which is what
// makes an unfinished read observable. Launches
// are recorded and may be emulated by a test hook. The fake also checks what
// the real driver would refuse: copies outside an allocation, unbalanced
// context pushes, functions missing from the loaded PTX.
//
// Thread safety: one test at a time; the context stack is per thread; module
// loading may come from several compile threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cuda/api.hpp"

namespace lumivex::gpu::fake_cuda {

struct Launch {
  std::string function;
  unsigned grid[3] = {0, 0, 0};
  unsigned block[3] = {0, 0, 0};
  unsigned shared_bytes = 0;
  std::vector<std::vector<std::byte>> params;  // copied with param_sizes
};

struct State {
  int device_count = 1;
  int compute_capability = 86;
  // Sizes of the kernel parameters the next launches pass (the fake cannot
  // know a kernel's signature).
  std::vector<size_t> param_sizes;
  std::function<void(const Launch&)> on_launch;
  // The named call fails once with the given CUresult.
  std::string fail_call;
  cuda::CUresult fail_result = 0;
  // Queries a recorded event answers "not ready" before it is done.
  int event_latency = 1;
  // No event ever finishes.
  bool hung = false;
  // Called at each event query, before it is answered: a test may hold the
  // querying thread there, as a stop of the process would.
  std::function<void()> on_query;

  std::vector<Launch> launches;
  std::map<uintptr_t, size_t> device_allocs;  // address -> size
  int device_allocs_made = 0;
  int host_allocs = 0;
  int events = 0;
  int streams = 0;
  int modules = 0;
  int retained_contexts = 0;
  int stream_syncs = 0;
  int events_created = 0;
  std::map<cuda::CUevent, int> event_pending;     // queries left before done; 0 when done
  std::map<std::string, int> dynamic_shared_set;  // function -> bytes
};

State& state();
// Fresh state; call at the start of each test.
void reset();
// Pushes minus pops on this thread.
int context_depth();
const cuda::DriverApi& api();

// PTX text with one entry named `name`: what the fake loads in place of a
// compiled kernel.
std::vector<std::byte> ptx_for(const std::string& name);

}  // namespace lumivex::gpu::fake_cuda
