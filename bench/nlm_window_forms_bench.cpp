// First frame in seconds. Prints, on the Vulkan CPU adapter at 640x360 4:2:0
// (luma and chroma streams):
//   1. the time from creating the filter's streams to its first output frame,
//      cold (every cache empty: the driver's, MESA_SHADER_CACHE_DISABLE=true,
//      and ours, none installed) and warm (both caches filled by an earlier
//      process), for the fast variant at temporal radius 0, 1 and 2 and for the
//      presets as the plug-in maps them; each run is a process of its own;
//   2. the NVRTC compile time of the largest variant of each NL-means kernel
//      a stream builds, in the form CUDA builds (the search windows' loop), and
//      of the written-out windows for comparison (CUDA never builds them);
//   3. frames per second of a luma stream with each form of the search
//      window, spatial and temporal radius 1;
//   4. the frame at which a stream switches to the written-out windows when
//      it compiles them in the background (forced here: the CPU adapter does
//      not profit from them), and how long that frame takes, since this
//      driver compiles a pipeline at its first dispatch.
// Prints figures; asserts nothing. `--one NAME` runs one configuration's
// first frame and prints its seconds (the child processes of part 1),
// `--switch` part 4 in a process of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "lumivex/core/planar/planar.hpp"
#include "lumivex/core/setup/cache.hpp"
#include "lumivex/gpu/client.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "streams/nlmeans/stream_kernels.hpp"

namespace {

namespace core = lumivex::core;
namespace nlm = lumivex::core::settings;
namespace gpu = lumivex::gpu;
using lumivex::bench::Clock;
using lumivex::bench::print_first_output;
using lumivex::bench::run_child;
using lumivex::bench::seconds;

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;

// One filter configuration: what the plug-in's arguments give.
struct Config {
  const char* name;
  uint32_t temporal_radius;
  uint32_t search_radius;
  bool hq;  // the hq variant with its automatic noise measurement
};

// The fast variant at radius 0 to 2, and the presets of NLMeans as the
// plug-in maps them (veryfast is the spatial fast variant; the others are the
// hq variant with temporal radius 1, 2, 4, 8 and search radius 2 or 4).
const Config kConfigs[] = {
    {.name = "fast r 0", .temporal_radius = 0, .search_radius = 2, .hq = false},
    {.name = "fast r 1", .temporal_radius = 1, .search_radius = 2, .hq = false},
    {.name = "fast r 2", .temporal_radius = 2, .search_radius = 2, .hq = false},
    {.name = "veryfast", .temporal_radius = 0, .search_radius = 2, .hq = false},
    {.name = "fast", .temporal_radius = 1, .search_radius = 2, .hq = true},
    {.name = "base", .temporal_radius = 2, .search_radius = 2, .hq = true},
    {.name = "slow", .temporal_radius = 4, .search_radius = 4, .hq = true},
    {.name = "veryslow", .temporal_radius = 8, .search_radius = 4, .hq = true},
};

core::PlaneOptions options_of(const Config& c) {
  core::PlaneOptions o;
  o.accelerators = {core::Accelerator::Vulkan};
  o.device = core::Device::cpu();
  o.intent = core::ChannelIntent::LumaChroma;
  o.mode = c.temporal_radius == 0 ? core::DenoisingMode::spacial()
                                  : core::DenoisingMode::temporal(c.temporal_radius);
  core::NlmeansOptions nlm;
  nlm.tuning.search_radius = c.search_radius;
  if (!c.hq) {
    o.algorithm = nlm;
    return o;
  }
  nlm::HqParams hq;
  hq.auto_strength = true;
  hq.noise_floor = true;
  hq.temporal_confidence = true;
  hq.windowed_noise_estimation = true;
  o.algorithm = core::NlmeansHqOptions{.nlm = nlm, .hq = hq};
  return o;
}

core::Planes noisy_planes(std::mt19937& rng) {
  core::Planes p;
  const auto plane = [&](size_t n) {
    core::ByteBuffer b(n);
    for (auto& v : b) v = static_cast<uint8_t>(96 + rng() % 64);
    return b;
  };
  p.y = plane(size_t{kWidth} * kHeight);
  p.u = plane(size_t{kWidth / 2} * (kHeight / 2));
  p.v = plane(size_t{kWidth / 2} * (kHeight / 2));
  return p;
}

// The child: creation to first output frame of one configuration, in seconds
// on stdout, or a message on stdout and a non-zero exit.
int run_one(const std::string& name) {
  const Config* config = nullptr;
  for (const Config& c : kConfigs) {
    if (name == c.name) config = &c;
  }
  if (config == nullptr) return 2;
  // Warm runs name a cache in the environment; cold runs have none.
  if (std::getenv("LUMIVEX_COMPILATION_CACHE") != nullptr) core::install_compilation_cache_once();
  std::mt19937 rng(5);
  const core::FrameLayout layout{.width = kWidth,
                                 .height = kHeight,
                                 .subsampling = core::Subsampling::Yuv420,
                                 .depth = core::Depth::Eight};
  return print_first_output(options_of(*config), layout, 32,
                            [&](size_t) { return noisy_planes(rng); });
}

void first_frames(const char* self) {
  std::printf(
      "1. creation to first frame, %ux%u 4:2:0, luma and chroma (seconds; creation in "
      "brackets)\n",
      kWidth, kHeight);
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lmx-first-frame-" + std::to_string(getpid()));
  for (const Config& c : kConfigs) {
    const std::string cold =
        run_child(self, {"--one", c.name},
                  {{"MESA_SHADER_CACHE_DISABLE", "true"}, {"LUMIVEX_COMPILATION_CACHE", "off"}});
    const std::filesystem::path dir = root / c.name;
    const std::map<std::string, std::string> warm_env = {
        {"MESA_SHADER_CACHE_DIR", (dir / "mesa").string()},
        {"LUMIVEX_COMPILATION_CACHE", (dir / "lumivex").string()}};
    run_child(self, {"--one", c.name}, warm_env);  // fills both caches
    const std::string warm = run_child(self, {"--one", c.name}, warm_env);
    const auto shown = [](const std::string& s) {
      double total = 0, created = 0;
      if (std::sscanf(s.c_str(), "%lf %lf", &total, &created) == 2) {
        char text[64];
        std::snprintf(text, sizeof text, "%6.2f (%5.2f)", total, created);
        return std::string(text);
      }
      return s;
    };
    std::printf("  %-9s cold %s  warm %s\n", c.name, shown(cold).c_str(), shown(warm).c_str());
  }
  std::filesystem::remove_all(root);
}

// The largest stream of each road, with every guide it can have.
std::vector<lumivex::core::streams::nlmeans::StreamPlan> largest_plans(
    std::vector<lumivex::core::model::NlmParams>& keep) {
  const lumivex::core::model::FrameShape fused_shape{
      .width = 7680, .height = 4320, .channels = 3, .lanes = 4, .slots = 17};
  const auto params = [&](uint32_t patch, uint32_t search, nlm::PrefilterMode prefilter) {
    lumivex::core::model::NlmParams p;
    p.temporal_radius = 8;
    p.patch_radius = patch;
    p.search_radius = search;
    p.stream_kind = nlm::StreamKind::Fused;
    p.prefilter = prefilter;
    return p;
  };
  keep = {params(8, 8, nlm::PrefilterMode::none()),
          params(8, 8, nlm::PrefilterMode::nlm_spatial(0.5f)),
          params(8, 8, nlm::PrefilterMode::bilateral(8.0f, 0.1f)),
          params(16, 8, nlm::PrefilterMode::bilateral(8.0f, 0.1f)),
          params(16, 8, nlm::PrefilterMode::none())};
  std::vector<lumivex::core::streams::nlmeans::StreamPlan> plans;
  for (const lumivex::core::model::NlmParams& p : keep) {
    plans.push_back({.shape = fused_shape,
                     .params = &p,
                     .wire_depth = nlm::Depth::Twelve,
                     .separable = p.patch_radius >= 9,
                     .guide = p.prefilter.needs_guide(),
                     .pair_confidence = lumivex::core::analysis::motion::PairConfidence{},
                     .stage_specs = {}});
  }
  return plans;
}

void nvrtc_times() {
  std::printf(
      "2. NVRTC compile time of the largest variant of each kernel (7680x4320, 3 "
      "channels, r 8, patch 8 or 16, search 8)\n");
  std::vector<lumivex::core::model::NlmParams> keep;
  std::map<std::string, bool> seen;
  for (const lumivex::core::streams::nlmeans::StreamPlan& plan : largest_plans(keep)) {
    // CUDA builds the tile shape, and the pair window whole.
    auto requests = lumivex::core::streams::nlmeans::stream_kernel_requests(
        plan, lumivex::core::kernels::DeviceForm::Direct, false);
    if (!requests) {
      std::printf("  refused: %s\n", requests.error().chain().c_str());
      return;
    }
    const auto time = [&](const lumivex::core::streams::nlmeans::KernelRequest& r,
                          const char* form) {
      const std::string label = r.spec.name + form;
      if (!seen.emplace(label, true).second) return;
      const auto start = Clock::now();
      auto ptx = gpu::compile_offline(gpu::Backend::Cuda, r.spec, r.alias_mask);
      const double s = seconds(Clock::now() - start);
      if (!ptx) {
        std::printf("  %-46s %s\n", label.c_str(), ptx.error().chain().c_str());
        return;
      }
      std::printf("  %-46s %6.2f s\n", label.c_str(), s);
    };
    for (const lumivex::core::streams::nlmeans::KernelRequest& r : requests->now) time(r, "");
    for (const lumivex::core::streams::nlmeans::KernelRequest& r : requests->unrolled) {
      time(r, " (written out, not built on CUDA)");
    }
  }
}

std::unique_ptr<lumivex::core::streams::nlmeans::NlmDenoiser> luma_stream(
    uint32_t temporal_radius) {
  return lumivex::bench::make_denoiser(
      lumivex::bench::figure_params(nlm::StreamKind::Luma, temporal_radius), kWidth, kHeight);
}

// Pushes one frame and waits for the output it completes, if any; false (said
// on stdout) when a step fails.
bool step(lumivex::core::streams::nlmeans::NlmDenoiser& s, const std::vector<uint8_t>& plane) {
  const core::PlaneView planes[] = {plane};
  if (!lumivex::bench::push_wire(s, planes)) return false;
  auto pending = s.denoise_submit();
  if (!pending) {
    std::printf("submit failed: %s\n", pending.error().chain().c_str());
    return false;
  }
  if (!pending->has_value()) return true;
  std::optional<lumivex::core::streams::Pending> out(std::move(**pending));
  return lumivex::bench::collect(out);
}

void frames_per_second() {
  std::printf(
      "3. frames per second of a luma stream, %ux%u, patch radius 4, search radius 2 "
      "(the two streams take turns, frame by frame, so both see the same load)\n",
      kWidth, kHeight);
  constexpr int kWarmup = 3;  // the written-out windows compile at their first dispatch here
  constexpr int kFrames = 6;
  std::mt19937 rng(3);
  const std::vector<uint8_t> plane = lumivex::bench::noisy_plane(rng, kWidth, kHeight);
  for (uint32_t r : {0u, 1u}) {
    auto loop = luma_stream(r);
    auto unrolled = luma_stream(r);
    if (!loop || !unrolled) return;
    loop->keep_loop_windows();
    unrolled->start_unrolled_windows();
    unrolled->settle_window_forms();
    double loop_time = 0, unrolled_time = 0;
    for (int f = 0; f < kWarmup + kFrames; ++f) {
      auto start = Clock::now();
      if (!step(*loop, plane)) return;
      const double l = seconds(Clock::now() - start);
      start = Clock::now();
      if (!step(*unrolled, plane)) return;
      const double u = seconds(Clock::now() - start);
      if (f >= kWarmup) {
        loop_time += l;
        unrolled_time += u;
      }
    }
    std::printf("  r %u  loop %6.2f fps  written out %6.2f fps  loop / written out %.2f\n", r,
                kFrames / loop_time, kFrames / unrolled_time, unrolled_time / loop_time);
  }
}

// The child of part 4: a process of its own, so no pipeline of part 3 is
// compiled yet.
int run_switch() {
  auto s = luma_stream(1);
  if (!s) return 1;
  s->start_unrolled_windows();
  std::mt19937 rng(4);
  const std::vector<uint8_t> plane = lumivex::bench::noisy_plane(rng, kWidth, kHeight);
  double before = 0, switching = 0;
  int frames = 0;
  for (int f = 0; f < 200 && !s->kernels().switched_at(); ++f) {
    const auto start = Clock::now();
    if (!step(*s, plane)) return 1;
    const double t = seconds(Clock::now() - start);
    if (s->kernels().switched_at()) {
      switching = t;
    } else {
      before += t;
      ++frames;
    }
  }
  if (!s->kernels().switched_at()) {
    std::printf("  no switch within 200 frames\n");
    return 1;
  }
  const auto start = Clock::now();
  if (!step(*s, plane)) return 1;
  // This driver compiles the written-out windows at their first dispatch, in
  // the frame that switches.
  std::printf(
      "  switched at frame %llu; frames before it %.2f s each, the switching frame %.2f s, the "
      "next %.2f s\n",
      static_cast<unsigned long long>(*s->kernels().switched_at()),
      frames > 0 ? before / frames : 0.0, switching, seconds(Clock::now() - start));
  return 0;
}

void switch_frame(const char* self) {
  std::printf(
      "4. the switch to the written-out windows, compiled in the background from creation "
      "(temporal radius 1, the driver's cache empty)\n");
  std::printf("%s\n",
              run_child(self, {"--switch"}, {{"MESA_SHADER_CACHE_DISABLE", "true"}}).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") return run_one(argv[2]);
  if (argc == 2 && std::string(argv[1]) == "--switch") return run_switch();
  first_frames(argv[0]);
  nvrtc_times();
  frames_per_second();
  switch_frame(argv[0]);
  return 0;
}
