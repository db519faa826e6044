// Memory across many configurations: a script editor or preview tool builds
// and drops filter instances all day, each with a frame size of its own. On
// the Vulkan CPU adapter, one new frame size per cycle, this prints the
// process's resident memory and its heap in use every few cycles:
// - "alone", "keeper": NL-means streams (temporal radius 1, a few frames
//   each) made and dropped through the engine, with nothing else open between
//   cycles, or with a long-lived stream that keeps the device open;
// - "scripts": scripts through the real core and the plug-in, a new core per
//   script as a worker process would make them, while one long-lived script
//   keeps the device open; the filter and its settings vary from script to
//   script (NL-means fast and base on luma, chroma or all planes, and NL4D
//   fast every tenth).
// Prints figures; asserts nothing.
//
// Usage: create_cycles_bench [cycles] [alone|keeper|scripts|all]
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lumivex/core/facade/denoiser.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/diagnostics.hpp"
#ifdef LMX_BENCH_PLUGIN
#include "host.hpp"
#endif

namespace {

namespace core = lumivex::core;
using Clock = std::chrono::steady_clock;

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

double heap_mib() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

core::DenoiserOptions options() {
  core::DenoiserOptions o;
  o.mode = core::DenoisingMode::temporal(1);
  core::NlmeansOptions nlm;
  nlm.tuning.search_radius = 2;
  nlm.tuning.patch_radius = 2;
  nlm.tuning.strength = 8.0f;
  o.algorithm = nlm;
  o.output_depth = core::Depth::Eight;
  return o;
}

const std::vector<core::Accelerator> kVulkan = {core::Accelerator::Vulkan};

std::optional<core::Denoiser> make(uint32_t w, uint32_t h) {
  auto d = core::Denoiser::create(kVulkan, core::Device::cpu(), w, h, options());
  if (!d) {
    std::printf("stream refused: %s\n", d.error().debug().c_str());
    return std::nullopt;
  }
  return std::move(*d);
}

bool run(core::Denoiser& d, int frames) {
  std::vector<uint8_t> plane(size_t{d.width()} * d.height());
  for (int k = 0; k < frames; ++k) {
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 7 + k * 13);
    const core::PlaneView views[] = {plane};
    if (auto ok = d.push_frame_wire(views, core::Depth::Eight); !ok) {
      std::printf("push failed: %s\n", ok.error().debug().c_str());
      return false;
    }
    if (d.queued() < core::Denoiser::kQueueLimit) continue;
    if (auto out = d.recv_frame(); !out) {
      std::printf("collect failed: %s\n", out.error().debug().c_str());
      return false;
    }
  }
  return true;
}

// Prints the figures of every tenth cycle; `cycle` makes cycle i, false when
// it failed (said on stdout).
template <class Cycle>
void measure(int count, Cycle&& cycle) {
  std::printf("%8s %12s %12s %10s %10s\n", "cycle", "resident MiB", "heap MiB", "wall s", "cpu s");
  const auto start = Clock::now();
  const double cpu0 = cpu_seconds();
  for (int i = 0; i <= count; ++i) {
    if (i % 10 == 0) {
      // Freed heap goes back to the system, so the resident figure shows
      // what is held rather than what the allocator kept.
      ::malloc_trim(0);
      std::printf("%8d %12.1f %12.1f %10.1f %10.1f\n", i, resident_mib(), heap_mib(),
                  std::chrono::duration<double>(Clock::now() - start).count(),
                  cpu_seconds() - cpu0);
      std::fflush(stdout);
    }
    if (i == count || !cycle(i)) break;
  }
}

// A new frame size each cycle: every size-specialised kernel is new.
uint32_t cycle_width(int i) { return 48 + 2 * static_cast<uint32_t>(i); }
uint32_t cycle_height(int i) { return 32 + static_cast<uint32_t>(i % 17) * 2; }

void stream_cycles(int count, bool keeper) {
  std::printf("\n%d streams through the engine, %s\n", count,
              keeper ? "a long-lived stream keeps the device open" : "nothing open between cycles");
  std::optional<core::Denoiser> kept;
  if (keeper) {
    kept = make(40, 30);
    if (!kept || !run(*kept, 4)) return;
  }
  measure(count, [](int i) {
    auto d = make(cycle_width(i), cycle_height(i));
    return d && run(*d, 5);
  });
}

#ifdef LMX_BENCH_PLUGIN
using lmx_denoise::Clip;
using lmx_denoise::Host;

Clip noisy_clip(int width, int height, int frames) {
  Clip clip;
  clip.format.width = width;
  clip.format.height = height;
  for (int f = 0; f < frames; ++f) {
    lmx_denoise::Frame frame;
    for (int p = 0; p < 3; ++p) {
      std::vector<uint8_t> plane(clip.format.plane_bytes(p));
      for (size_t i = 0; i < plane.size(); ++i) {
        plane[i] = static_cast<uint8_t>(96 + (i * 2654435761u + f * 97 + p * 31) % 64);
      }
      frame.push_back(std::move(plane));
    }
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

// One script: a new core, a filter over a clip of its own size, three frames.
bool script(int i, const Clip& clip) {
  auto host = Host::open(LMX_BENCH_CORE_LIBRARY, LMX_BENCH_PLUGIN);
  if (!host) {
    std::printf("no host: %s\n", host.error().c_str());
    return false;
  }
  auto source = (*host)->source(clip);
  if (!source) {
    std::printf("no source: %s\n", source.error().c_str());
    return false;
  }
  static const char* const kModes[] = {"channel_mode=luma", "channel_mode=chroma",
                                       "channel_mode=yuv"};
  const bool nl4d = i % 10 == 9;
  std::vector<std::string> args = {kModes[i % 3], i % 2 == 0 ? "preset=fast" : "preset=base"};
  // The fused three-channel stream needs 4:4:4; 4:2:0 splits luma and chroma.
  if (i % 3 == 2) args[0] = "channel_mode=lumachroma";
  if (nl4d) args = {"channel_mode=luma", "preset=fast"};
  auto node = (*host)->call(nl4d ? "NL4D" : "NLMeans", *source, args);
  if (!node) {
    std::printf("script %d refused: %s\n", i, node.error().c_str());
    return false;
  }
  auto frames = (*host)->frames(*node, 0, 3, 2);
  if (!frames) {
    std::printf("script %d failed: %s\n", i, frames.error().c_str());
    return false;
  }
  return true;
}

void script_cycles(int count) {
  std::printf("\n%d scripts through the real core, a long-lived script keeps the device open\n",
              count);
  const Clip kept_clip = noisy_clip(40, 30, 4);
  auto keeper = Host::open(LMX_BENCH_CORE_LIBRARY, LMX_BENCH_PLUGIN);
  if (!keeper) {
    std::printf("no host: %s\n", keeper.error().c_str());
    return;
  }
  auto source = (*keeper)->source(kept_clip);
  if (!source) return;
  auto node = (*keeper)->call("NLMeans", *source, {"channel_mode=luma", "preset=fast"});
  if (!node || !(*keeper)->frames(*node, 0, 2, 1)) {
    std::printf("the long-lived script failed\n");
    return;
  }
  measure(count, [](int i) {
    const Clip clip =
        noisy_clip(static_cast<int>(cycle_width(i)), static_cast<int>(cycle_height(i)), 4);
    return script(i, clip);
  });
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::string which = argc > 2 ? argv[2] : "all";
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // No disk cache: every configuration compiles, as a cold cache would.
  (void)lumivex::gpu::runtime_config();
  if (which == "alone" || which == "all") stream_cycles(count, false);
  if (which == "keeper" || which == "all") stream_cycles(count, true);
#ifdef LMX_BENCH_PLUGIN
  if (which == "scripts" || which == "all") script_cycles(count);
#endif
  return 0;
}
