// A long encode's view of the runtime: for spatial and temporal NL-means
// (patch radius 4, search radius 2) at 640x360 on the Vulkan CPU adapter, and
// for temporal NL-means with motion compensation and confidence (searched
// directly at r = 2, chained at r = 3, beside r = 2 without either), the
// host's time per frame outside kernels and what one frame allocates (host
// heap allocations, and device memory, buffers, staging blocks, fences and
// command buffers asked of the driver); then the creation time of one and of
// three filter instances (luma and chroma streams each) in one process.
// Prints figures; asserts nothing.
//
// Frames run serially (push, submit, wait), so the device is idle while the
// host queues: the queueing time is the host's work outside kernels, and the
// collection time is the device's frame plus the copy into the output.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "lumivex/core/planar/planar.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/diagnostics.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace {

std::atomic<uint64_t> g_heap_allocations{0};

}  // namespace

// Every heap allocation of the process is counted.
void* operator new(std::size_t size) {
  g_heap_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using lumivex::bench::Clock;
using lumivex::bench::seconds;
using lumivex::core::PlaneView;
using lumivex::core::settings::StreamKind;
using lumivex::core::streams::Pending;
namespace gpu = lumivex::gpu;
namespace core = lumivex::core;

constexpr int kFrames = 20;
// Motion-compensated frames take seconds each on the CPU adapter.
constexpr int kMotionFrames = 4;

void frame_figures(uint32_t temporal_radius, bool motion = false) {
  auto params = lumivex::bench::figure_params(StreamKind::Luma, temporal_radius);
  if (motion) {
    params.motion_compensation = core::settings::MotionCompensationMode::with(
        core::settings::MotionSearch{.blksize = 16,
                                     .overlap = 8,
                                     .search_radius = 4,
                                     .pyramid_levels = 2,
                                     .estimation = core::settings::MotionEstimation::automatic()});
    // Confidence from the match of every block, at a known noise level.
    params.hq =
        core::settings::HqParams{.sigma_override = 10.0f / 255.0f, .temporal_confidence = true};
  }
  const int frames = motion ? kMotionFrames : kFrames;
  const auto [width, height] = lumivex::bench::figure_plane(StreamKind::Luma);
  auto denoiser = lumivex::bench::make_denoiser(params, width, height);
  if (!denoiser) return;
  std::mt19937 rng(11);
  const std::vector<uint8_t> plane = lumivex::bench::noisy_plane(rng, width, height);
  const PlaneView views[] = {plane};
  std::optional<Pending> pending;
  // The first window fills the ring and the runtime's pools.
  for (uint32_t f = 0; f < 2 * temporal_radius + 3; ++f) {
    if (!lumivex::bench::push_wire(*denoiser, views)) return;
    auto out = denoiser->denoise_submit();
    if (!out) return;
    if (*out) pending.emplace(std::move(**out));
    if (!lumivex::bench::collect(pending)) return;
  }
  const auto driver_before = gpu::runtime_counters(gpu::Backend::Vulkan);
  const uint64_t heap_before = g_heap_allocations.load();
  double queue = 0.0, wait = 0.0;
  for (int f = 0; f < frames; ++f) {
    const auto t0 = Clock::now();
    if (!lumivex::bench::push_and_submit(*denoiser, views, pending)) return;
    const auto t1 = Clock::now();
    if (!lumivex::bench::collect(pending)) return;
    queue += seconds(t1 - t0);
    wait += seconds(Clock::now() - t1);
  }
  const double heap = double(g_heap_allocations.load() - heap_before) / frames;
  const auto d = gpu::runtime_counters(gpu::Backend::Vulkan);
  auto per = [&](uint64_t after, uint64_t before) { return double(after - before) / frames; };
  std::printf(
      "%s NL-means r=%u%s 640x360: host %.2f ms/frame outside kernels (collection %.1f ms); per "
      "frame %.1f heap allocations, driver: %.2f memory blocks, %.2f buffers, %.2f staging "
      "blocks, %.2f fences, %.2f command buffers\n",
      temporal_radius == 0 ? "spatial " : "temporal", temporal_radius,
      motion ? (temporal_radius > 2 ? " chained motion" : " direct motion") : "",
      1e3 * queue / frames, 1e3 * wait / frames, heap,
      per(d.memory_blocks, driver_before.memory_blocks), per(d.buffers, driver_before.buffers),
      per(d.staging_blocks, driver_before.staging_blocks),
      per(d.sync_objects, driver_before.sync_objects),
      per(d.command_buffers, driver_before.command_buffers));
}

void creation_figures() {
  core::PlaneOptions options;
  options.accelerators = {core::Accelerator::Vulkan};
  options.device = core::Device::cpu();
  options.intent = core::ChannelIntent::LumaChroma;
  core::NlmeansOptions nlm;
  nlm.tuning.search_radius = 2;
  nlm.tuning.patch_radius = 4;
  options.algorithm = nlm;
  const core::FrameLayout layout{.width = 640,
                                 .height = 360,
                                 .subsampling = core::Subsampling::Yuv420,
                                 .depth = core::Depth::Eight};
  std::vector<core::PlanarDenoiser> instances;
  const auto devices = gpu::runtime_counters(gpu::Backend::Vulkan).devices;
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    auto planar = core::PlanarDenoiser::create(options, layout);
    if (!planar) {
      std::printf("filter creation failed: %s\n", planar.error().chain().c_str());
      return;
    }
    instances.push_back(std::move(*planar));
    std::printf("filter instance %d (luma and chroma streams) created in %.3f s\n", i + 1,
                seconds(Clock::now() - t0));
  }
  std::printf("three instances in %.3f s, %llu device(s) opened\n", seconds(Clock::now() - start),
              static_cast<unsigned long long>(gpu::runtime_counters(gpu::Backend::Vulkan).devices -
                                              devices));
}

}  // namespace

int main() {
  // Kernels compiled by an earlier run load from this cache: run twice for
  // warm creation figures.
  gpu::RuntimeConfig config = gpu::RuntimeConfig::defaults();
  config.kernel_cache_dir = std::filesystem::temp_directory_path() / "lumivex-steady-bench-cache";
  (void)gpu::install_runtime_config(config);
  creation_figures();
  frame_figures(0);
  frame_figures(1);
  frame_figures(2);
  frame_figures(2, true);
  frame_figures(3, true);
  return 0;
}
