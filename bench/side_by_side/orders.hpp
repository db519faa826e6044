// What a request order costs through the real core: one call on a fresh
// filter instance, every frame of the clip requested one at a time in an
// order (ascending; descending; three interleaved ascending sweeps of stride
// 3, 0, 3, 6, ... then 1, 4, 7, ... then 2, 5, 8, ...; a shuffle with a fixed
// seed), or ascending with as many requests in flight as the core has threads
// (a script's output), in a process of its own after a warm-up run of the same call in that
// process, so each order's peak memory is its own and no compile is timed.
// The processor time of the request loop (every thread of the process), its
// clock time, the process's peak resident memory and a digest of every frame,
// which the caller compares with the ascending order's.
//
// Owns: OrderCall, OrderRun, request_order, run_orders_child, measure_order.
// Depends on: measure.hpp (paths) and the host of tools/lmx-denoise. Thread
// safety: one run at a time; the child is a new process.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "clip.hpp"
#include "measure.hpp"

namespace lumivex::bench::side_by_side {

// A call of a lumivex filter as a script writes it, in key=value words.
struct OrderCall {
  std::string name;      // as printed and as the child is told it
  std::string function;  // "NL4D" or "NLMeans"
  std::vector<std::string> key_values;
};

// The calls the order figures are taken for: each filter's default call, and
// NL4D's on luma alone.
std::vector<OrderCall> order_calls();

// The orders measured, by name: "sequential", "reverse", "stride 3", "random",
// "in flight".
std::vector<std::string> order_names();
// The frames 0 .. count - 1 in the named order (empty for an unknown name).
std::vector<int> request_order(const std::string& name, int count);

struct OrderRun {
  double cpu_s = 0;               // processor time of the request loop
  double wall_s = 0;              // its clock time
  double peak_mb = 0;             // the process's peak resident memory, MiB
  std::vector<uint64_t> digests;  // one per frame, by frame number
};

// The child's work: warms the call up on a node of its own (every frame in
// order), frees it, then times `order` on a new node of the call; prints the
// figures and the digests on stdout (or a message) and returns the exit code.
int run_orders_child(const Paths& paths, const OrderCall& call, const std::string& order,
                     const lmx_denoise::Clip& noisy);

// Runs `self` with `child_args` (which make it call run_orders_child) and
// reads what it printed.
std::expected<OrderRun, std::string> measure_order(const char* self,
                                                   const std::vector<std::string>& child_args);

}  // namespace lumivex::bench::side_by_side
