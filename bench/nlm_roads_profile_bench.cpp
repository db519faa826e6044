// Where the time of an NL-means frame goes on each road on the Vulkan CPU
// adapter: the fused single window (spatial), the fused pair windows beside
// it (temporal radius 1 and 2) and the separable road (patch radius 9,
// spatial and temporal). Per road: frames per second as the facade drives a
// stream (the next frame queued before the last is collected), launches per
// frame, the host's time queueing a frame (push and submit, with the device
// idle), and each kernel's device time per frame, measured by waiting for
// every launch on its own (so the sum also holds one submit per launch, which
// a frame driven normally batches). Prints figures; asserts nothing.
//
//   nlm_roads_profile_bench [WIDTHxHEIGHT] [FRAMES]   (default 640x360, 6)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "streams/nlmeans/dispatch.hpp"

namespace {

using lumivex::bench::Clock;
using lumivex::bench::collect;
using lumivex::bench::seconds;
using lumivex::core::model::LaunchTrace;
using lumivex::core::model::NlmParams;
using lumivex::core::streams::Pending;
using lumivex::core::streams::nlmeans::NlmDenoiser;

constexpr int kDistinctFrames = 4;

struct Road {
  const char* name;
  uint32_t temporal_radius, patch_radius, search_radius;
};

// A frame loop at the road's own frame size, pushed frame after frame.
struct Stream {
  lumivex::bench::FrameLoop loop;
  int next = 0;

  // Pushes the next frame and submits; the output it completes, if any.
  bool push(std::optional<Pending>& out) { return loop.push_next(next++, out); }
  NlmDenoiser& denoiser() { return *loop.denoiser; }
};

std::optional<Stream> make_stream(const Road& road, uint32_t width, uint32_t height) {
  NlmParams params;
  params.temporal_radius = road.temporal_radius;
  params.patch_radius = road.patch_radius;
  params.search_radius = road.search_radius;
  params.strength = 10.0f;
  Stream s{
      .loop = {.denoiser = lumivex::bench::make_denoiser(params, width, height), .frames = {}}};
  if (!s.loop.denoiser) return std::nullopt;
  std::mt19937 rng(7);
  for (int f = 0; f < kDistinctFrames; ++f) {
    s.loop.frames.push_back({lumivex::bench::noisy_plane(rng, width, height)});
  }
  // Fill the window and run two frames more, so every kernel is compiled.
  std::optional<Pending> out;
  for (uint32_t f = 0; f < 2 * road.temporal_radius + 3; ++f) {
    if (!s.push(out) || !collect(out)) return std::nullopt;
  }
  return s;
}

// Frames per second with one frame in flight while the next is queued.
std::optional<double> pipelined_fps(Stream& s, int frames) {
  std::optional<Pending> in_flight;
  const auto start = Clock::now();
  for (int f = 0; f < frames; ++f) {
    std::optional<Pending> next;
    if (!s.push(next) || !collect(in_flight)) return std::nullopt;
    in_flight = std::move(next);
  }
  if (!collect(in_flight)) return std::nullopt;
  return frames / seconds(Clock::now() - start);
}

struct Serial {
  double host_s = 0, total_s = 0;
  uint64_t launches = 0, submits = 0;
};

// Push and submit, then wait: the host's share while the device is idle.
std::optional<Serial> serial(Stream& s, int frames) {
  Serial r;
  const auto before = s.denoiser().client().stats();
  for (int f = 0; f < frames; ++f) {
    std::optional<Pending> out;
    const auto t0 = Clock::now();
    if (!s.push(out)) return std::nullopt;
    const auto t1 = Clock::now();
    if (!collect(out)) return std::nullopt;
    r.host_s += seconds(t1 - t0);
    r.total_s += seconds(Clock::now() - t0);
  }
  const auto after = s.denoiser().client().stats();
  r.launches = after.launches - before.launches;
  r.submits = after.submits - before.submits;
  return r;
}

struct KernelTime {
  uint64_t launches = 0;
  double seconds = 0;
};

// Every launch waited for on its own: the time from the end of the previous
// launch (or the frame's start) to the end of this one goes to its kernel;
// what follows the last launch goes to the read-back.
std::optional<std::map<std::string, KernelTime>> per_kernel(Stream& s, int frames) {
  std::map<std::string, KernelTime> times;
  LaunchTrace trace;
  auto mark = Clock::now();
  bool failed = false;
  trace.set_observer([&](std::string_view kernel) {
    if (auto ok = s.denoiser().client().wait_all(); !ok) failed = true;
    const auto now = Clock::now();
    KernelTime& k = times[std::string(kernel)];
    ++k.launches;
    k.seconds += seconds(now - mark);
    mark = now;
  });
  s.denoiser().set_launch_trace(&trace);
  for (int f = 0; f < frames && !failed; ++f) {
    std::optional<Pending> out;
    mark = Clock::now();
    if (!s.push(out)) failed = true;
    const auto before_read = Clock::now();
    if (!failed && !collect(out)) failed = true;
    times["(read-back)"].seconds += seconds(Clock::now() - before_read);
    times["(read-back)"].launches += 1;
  }
  s.denoiser().set_launch_trace(nullptr);
  if (failed) return std::nullopt;
  return times;
}

void profile(const Road& road, uint32_t width, uint32_t height, int frames) {
  auto s = make_stream(road, width, height);
  if (!s) return;
  const auto fps = pipelined_fps(*s, frames);
  const auto ser = serial(*s, frames);
  const auto kernels = per_kernel(*s, std::max(1, frames / 2));
  if (!fps || !ser || !kernels) return;
  std::printf(
      "\n%s: %.2f fps; %.1f launches and %.1f submits a frame; host %.1f ms a frame "
      "(%.1f%% of a serial frame of %.1f ms)\n",
      road.name, *fps, double(ser->launches) / frames, double(ser->submits) / frames,
      1e3 * ser->host_s / frames, 100.0 * ser->host_s / ser->total_s, 1e3 * ser->total_s / frames);
  double total = 0;
  for (const auto& [name, k] : *kernels) total += k.seconds;
  std::vector<std::pair<std::string, KernelTime>> rows(kernels->begin(), kernels->end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
  const int profiled = std::max(1, frames / 2);
  std::printf("  %-40s %10s %12s %7s\n", "kernel, each launch waited for", "launches", "ms a frame",
              "share");
  for (const auto& [name, k] : rows) {
    std::printf("  %-40s %10.1f %12.2f %6.1f%%\n", name.c_str(), double(k.launches) / profiled,
                1e3 * k.seconds / profiled, 100.0 * k.seconds / total);
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t width = 640, height = 360;
  int frames = 6;
  if (argc > 1 && std::sscanf(argv[1], "%ux%u", &width, &height) != 2) {
    std::fprintf(stderr, "usage: nlm_roads_profile_bench [WIDTHxHEIGHT] [FRAMES]\n");
    return 2;
  }
  if (argc > 2) frames = std::max(2, std::atoi(argv[2]));
  std::printf("NL-means roads on the Vulkan CPU adapter, luma %ux%u, %d frames a figure\n", width,
              height, frames);
  const Road roads[] = {
      {.name = "fused single window, r 0, P 4, S 2",
       .temporal_radius = 0,
       .patch_radius = 4,
       .search_radius = 2},
      {.name = "fused pair windows, r 1, P 4, S 2",
       .temporal_radius = 1,
       .patch_radius = 4,
       .search_radius = 2},
      {.name = "fused pair windows, r 2, P 4, S 2",
       .temporal_radius = 2,
       .patch_radius = 4,
       .search_radius = 2},
      {.name = "separable, r 0, P 9, S 2",
       .temporal_radius = 0,
       .patch_radius = 9,
       .search_radius = 2},
      {.name = "separable, r 1, P 9, S 2",
       .temporal_radius = 1,
       .patch_radius = 9,
       .search_radius = 2},
  };
  for (const Road& road : roads) profile(road, width, height, frames);
  return 0;
}
