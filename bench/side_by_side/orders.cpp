/*
 * Measures how the order in which frames are requested affects a filter's output, time and memory.
 * A parent calls measure_order, which runs a child process and reads back its standard output; the
 * child's work is run_orders_child, which warms up, requests each frame of the clip in one named
 * order and prints the figures and a digest per frame. The digests are stored by frame number, not
 * by request position, so runs in different orders can be compared entry by entry. The printed
 * text is the only link between the two sides, so its layout must change in both together.
 */
#include "orders.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <numeric>
#include <random>
#include <sstream>

#include "child_process.hpp"
#include "host.hpp"

namespace lumivex::bench::side_by_side {

namespace {

using Clock = std::chrono::steady_clock;

// The high-water mark of the whole process, so in a child it covers the warm-up as well as the
// timed pass.
double peak_resident_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// FNV-1a over every plane of a frame.
uint64_t digest(const lmx_denoise::Frame& frame) {
  uint64_t h = 1469598103934665603ull;
  for (const auto& plane : frame) {
    for (const uint8_t b : plane) {
      h ^= b;
      h *= 1099511628211ull;
    }
  }
  return h;
}

}  // namespace

std::vector<OrderCall> order_calls() {
  // No CUDA driver on the CPU machines this runs on.
  return {{.name = "NL4D default", .function = "NL4D", .key_values = {"accelerators=vulkan"}},
          {.name = "NLMeans default", .function = "NLMeans", .key_values = {"accelerators=vulkan"}},
          {.name = "NL4D luma",
           .function = "NL4D",
           .key_values = {"accelerators=vulkan", "channel_mode=luma"}}};
}

// These strings are matched literally in request_order, and "in flight" again in run_orders_child;
// a new name needs a branch there.
std::vector<std::string> order_names() {
  return {"sequential", "reverse", "stride 3", "random", "in flight"};
}

// Returns a permutation of 0 .. count - 1, or an empty list for an unknown name, which the caller
// takes as an error.
std::vector<int> request_order(const std::string& name, int count) {
  std::vector<int> frames(static_cast<size_t>(count));
  std::iota(frames.begin(), frames.end(), 0);
  if (name == "sequential" || name == "in flight") return frames;
  if (name == "reverse") {
    std::reverse(frames.begin(), frames.end());
    return frames;
  }
  if (name == "stride 3") {
    std::vector<int> out;
    // One pass per remainder: a count of 8 gives 0 3 6, then 1 4 7, then 2 5.
    for (int start = 0; start < 3; ++start) {
      for (int n = start; n < count; n += 3) out.push_back(n);
    }
    return out;
  }
  if (name == "random") {
    // The fixed seed repeats the same shuffle in every run, so runs stay comparable.
    std::shuffle(frames.begin(), frames.end(), std::mt19937(5));
    return frames;
  }
  return {};
}

// Errors go to standard output too, because measure_order puts the child's output into its own
// error text.
int run_orders_child(const Paths& paths, const OrderCall& call, const std::string& order,
                     const lmx_denoise::Clip& noisy) {
  const int count = static_cast<int>(noisy.frames.size());
  const std::vector<int> frames = request_order(order, count);
  if (frames.empty()) {
    std::printf("no order named %s\n", order.c_str());
    return 1;
  }
  auto opened = open_host(paths, noisy);
  if (!opened) {
    std::printf("%s\n", opened.error().c_str());
    return 1;
  }
  auto& host = opened->host;
  VSNode* const source = opened->source;
  // The warm-up: every kernel compiled and every pipeline made, on an
  // instance that is gone before the timed one starts.
  {
    auto warm = host->call(call.function, source, call.key_values);
    if (!warm) {
      std::printf("%s\n", warm.error().c_str());
      return 1;
    }
    for (int n = 0; n < count; ++n) {
      if (auto f = host->frame(*warm, n); !f) {
        std::printf("warm-up frame %d: %s\n", n, f.error().c_str());
        return 1;
      }
    }
    host->release(*warm);
  }
  auto node = host->call(call.function, source, call.key_values);
  if (!node) {
    std::printf("%s\n", node.error().c_str());
    return 1;
  }
  std::vector<uint64_t> digests(static_cast<size_t>(count), 0);
  // Both clocks start after the instance is made and stop after the last digest, so hashing is
  // counted and creation is not.
  const double cpu_start = process_cpu_seconds();
  const auto start = Clock::now();
  if (order == "in flight") {
    // As a script's output asks: ascending, as many at a time as the core
    // has threads, reaching the filter in whatever order they are ready.
    auto all = host->frames(*node, 0, count, host->threads());
    if (!all) {
      std::printf("%s\n", all.error().c_str());
      return 1;
    }
    for (int n = 0; n < count; ++n) digests[static_cast<size_t>(n)] = digest((*all)[n]);
  }
  // The in-flight order has already filled its digests above, so this loop gets an empty list.
  for (const int n : order == "in flight" ? std::vector<int>{} : frames) {
    auto f = host->frame(*node, n);
    if (!f) {
      std::printf("frame %d: %s\n", n, f.error().c_str());
      return 1;
    }
    digests[static_cast<size_t>(n)] = digest(*f);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = process_cpu_seconds() - cpu_start;
  std::printf("%.4f %.4f %.1f\n", cpu, wall, peak_resident_mb());
  for (const uint64_t d : digests) std::printf("%016" PRIx64 " ", d);
  std::printf("\n");
  return 0;
}

std::expected<OrderRun, std::string> measure_order(const char* self,
                                                   const std::vector<std::string>& child_args) {
  auto child = run_child_process(self, child_args, {});
  if (!child.exited_ok) return std::unexpected("the order child failed: " + child.out);
  std::istringstream in(child.out);
  OrderRun run;
  // Reads the child's first line in its printed order: CPU seconds, wall seconds, peak megabytes.
  // The remaining words are the hexadecimal digests.
  if (!(in >> run.cpu_s >> run.wall_s >> run.peak_mb)) {
    return std::unexpected("the order child printed: " + child.out);
  }
  for (std::string word; in >> word;) run.digests.push_back(std::stoull(word, nullptr, 16));
  return run;
}

}  // namespace lumivex::bench::side_by_side
