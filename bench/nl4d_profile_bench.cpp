// Where the time of an NL4D frame goes on the Vulkan CPU adapter, on a noisy
// pan across a photograph (luma, 640x360 by default, 2 and 1 pixels a frame,
// sigma 10), for the presets "base" (the default: temporal radius 2) and
// "fast" (radius 1), the noise measured unless --sigma gives it. Per preset:
//   - the PSNR gain, so a speed change that costs quality shows;
//   - frames per second as the facade drives a stream (the next frame queued
//     before the last is collected), by the clock and per second of processor
//     time (every thread of the process, the driver's included, so the figure
//     holds when other work shares the machine);
//   - launches and submits a frame, and the host's time queueing a frame
//     (push and submit, with the device idle);
//   - each kernel's and each stage's device time a frame, measured by waiting
//     for every launch on its own (so the sum also holds one submit a launch,
//     which a frame driven normally batches), by the clock and in processor
//     seconds;
//   - the NVRTC compile of every kernel the stream builds, in its CUDA form.
// Then, each in a process of its own, creation to the first frame through the
// planar wrapper the plug-in drives: cold (the driver's shader cache off and
// no kernel cache) and warm (both filled by an earlier process); and where a
// cold first frame's time goes, kernel by kernel: each kernel's first launch
// (the driver compiles a pipeline at its first dispatch) beside its later
// ones, every launch of the lead-in waited for, the driver's cache empty.
// Prints figures; asserts nothing.
//
//   nl4d_profile_bench [--size WxH] [--frames N] [--sigma S] [--preset NAME]
//                      [--accumulators pair|packed|wide] [--no-first-frame] [--no-nvrtc]
// --accumulators: that layout of the sums in place of the stream's choice
// (the wide one is what a call whose sums can pass 32 bits takes).
//   nl4d_profile_bench --first-frame NAME [WxH]   (the child: prints seconds)
//   nl4d_profile_bench --cold-launches NAME [WxH] (the child: prints a table)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "lumivex/core/nl4d_presets.hpp"
#include "lumivex/core/planar/planar.hpp"
#include "lumivex/core/setup/cache.hpp"
#include "processor_time.hpp"
#include "quality/photo_clip.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "streams/nl4d/options.hpp"
#include "streams/nl4d/records.hpp"
#include "streams/services.hpp"

namespace {

namespace core = lumivex::core;
namespace gpu = lumivex::gpu;
namespace quality = lumivex::quality;
using core::PlaneView;
using core::model::LaunchTrace;
using core::settings::Depth;
using core::streams::Pending;
using core::streams::nl4d::Nl4dDenoiser;
using lumivex::bench::Clock;
using lumivex::bench::print_first_output;
using lumivex::bench::run_child;
using lumivex::bench::seconds;

// The presets profiled, as the engine's NL4D presets give them ("veryfast"
// is "fast" with a smaller spatial search).
using Preset = core::Nl4dPreset;
constexpr std::string_view kProfiled[] = {"base", "fast"};

struct Options {
  uint32_t width = 640, height = 360;
  int frames = 12;
  std::optional<float> sigma;  // 8-bit units
  std::vector<const Preset*> presets;
  bool first_frame = true, nvrtc = true;
  std::optional<core::kernels::collab::AccumLayout> layout;
};

const Preset* preset_named(std::string_view name) { return core::nl4d_preset(name); }

core::Nl4dOptions nl4d_options(const Preset& preset, std::optional<float> sigma) {
  core::Nl4dOptions o = preset.options();
  if (sigma) o.sigma = *sigma / 255.0f;
  return o;
}

// The noisy pan and its truth: kodim05 mirrored two by two, from (100, 80).
struct Clip {
  quality::LumaClip clean, noisy;
};

std::optional<Clip> make_clip(uint32_t width, uint32_t height, int frames) {
  const auto photo = quality::load_kodak("kodim05.ppm");
  if (!photo) {
    std::printf("the photographs of the test data (LUMIVEX_TEST_DATA) are missing\n");
    return std::nullopt;
  }
  Clip c;
  c.clean = quality::pan_luma(quality::mirrored(*photo), width, height,
                              static_cast<uint32_t>(frames), 100, 80, 2, 1);
  c.noisy = quality::add_noise(c.clean, 10.0, 11);
  return c;
}

// An NL4D stream of the preset, fed the clip's frames in turn (wrapping
// round), whose outputs are compared with the truth of their frames.
class Stream {
 public:
  static std::optional<Stream> make(const Options& o, const Preset& preset, const Clip* clip) {
    const core::Nl4dOptions nl4d = nl4d_options(preset, o.sigma);
    core::DenoiserOptions options;
    options.mode = core::DenoisingMode::temporal(preset.temporal_radius);
    options.algorithm = nl4d;
    options.stream_kind = core::settings::StreamKind::Luma;
    options.output_depth = Depth::Eight;
    auto params = core::streams::nl4d::assemble_nl4d_params(options.to_nlm_params(), nl4d);
    if (!params) {
      std::printf("parameters refused: %s\n", params.error().chain().c_str());
      return std::nullopt;
    }
    auto client = lumivex::bench::open_cpu_client();
    if (!client) return std::nullopt;
    const auto start = Clock::now();
    const auto forms = core::streams::stream_kernel_forms(client->props());
    auto stream = Nl4dDenoiser::with_output_format(std::move(*client), *params, o.width, o.height,
                                                   Depth::Eight, forms, o.layout);
    if (!stream) {
      std::printf("stream refused: %s\n", stream.error().chain().c_str());
      return std::nullopt;
    }
    Stream s;
    s.created_s = seconds(Clock::now() - start);
    s.params = *params;
    s.denoiser = std::move(*stream);
    s.clip = clip;
    s.radius = preset.temporal_radius;
    return s;
  }

  // Pushes the next frame and submits: the output it completes, if any.
  bool push(std::optional<Pending>& out) {
    const auto& frame = clip->noisy.frames[pushed++ % clip->noisy.frames.size()];
    const PlaneView planes[] = {frame};
    if (auto ok = denoiser->push_frame_wire(planes, Depth::Eight); !ok) {
      std::printf("push failed: %s\n", ok.error().chain().c_str());
      return false;
    }
    auto submitted = denoiser->denoise_submit();
    if (!submitted) {
      std::printf("submit failed: %s\n", submitted.error().chain().c_str());
      return false;
    }
    out = std::move(*submitted);
    return true;
  }

  // Waits for an output, if any, and scores it against its frame's truth.
  bool collect(std::optional<Pending>& pending) {
    if (!pending) return true;
    auto frame = std::move(*pending).wait();
    pending.reset();
    if (!frame) {
      std::printf("read-back failed: %s\n", frame.error().chain().c_str());
      return false;
    }
    const auto& frames = clip->noisy.frames;
    const size_t f = collected++ % frames.size();
    const auto& bytes = std::get<core::ByteBuffer>(frame->data);
    const std::vector<uint8_t> out(bytes.begin(), bytes.end());
    psnr_before += quality::psnr(frames[f], clip->clean.frames[f]);
    psnr_after += quality::psnr(out, clip->clean.frames[f]);
    scored += 1;
    return true;
  }

  double gain() const { return scored == 0 ? 0.0 : (psnr_after - psnr_before) / scored; }

  core::model::Nl4dParams params{};
  std::unique_ptr<Nl4dDenoiser> denoiser;
  const Clip* clip = nullptr;
  uint32_t radius = 0;
  size_t pushed = 0, collected = 0;
  double created_s = 0, psnr_before = 0, psnr_after = 0;
  int scored = 0;
};

// Fills the window and hands out the first frame: the lead-in passes and
// every kernel's first dispatch. Seconds by the clock.
std::optional<double> first_frame(Stream& s) {
  const auto start = Clock::now();
  for (uint32_t f = 0; f <= 2 * s.radius; ++f) {
    std::optional<Pending> out;
    if (!s.push(out) || !s.collect(out)) return std::nullopt;
  }
  return seconds(Clock::now() - start);
}

struct Throughput {
  double clock_s = 0, cpu_s = 0;
};

// One frame in flight while the next is queued, as the facade drives a stream.
std::optional<Throughput> pipelined(Stream& s, int frames) {
  std::optional<Pending> in_flight;
  const auto start = Clock::now();
  const double cpu_start = lumivex::bench::processor_seconds();
  for (int f = 0; f < frames; ++f) {
    std::optional<Pending> next;
    if (!s.push(next) || !s.collect(in_flight)) return std::nullopt;
    in_flight = std::move(next);
  }
  if (!s.collect(in_flight)) return std::nullopt;
  return Throughput{.clock_s = seconds(Clock::now() - start),
                    .cpu_s = lumivex::bench::processor_seconds() - cpu_start};
}

struct Serial {
  double host_s = 0, total_s = 0;
  uint64_t launches = 0, submits = 0;
};

// Push and submit, then wait: the host's share while the device is idle.
std::optional<Serial> serial(Stream& s, int frames) {
  Serial r;
  const auto before = s.denoiser->services().client().stats();
  for (int f = 0; f < frames; ++f) {
    std::optional<Pending> out;
    const auto t0 = Clock::now();
    if (!s.push(out)) return std::nullopt;
    const auto t1 = Clock::now();
    if (!s.collect(out)) return std::nullopt;
    r.host_s += seconds(t1 - t0);
    r.total_s += seconds(Clock::now() - t0);
  }
  const auto after = s.denoiser->services().client().stats();
  r.launches = after.launches - before.launches;
  r.submits = after.submits - before.submits;
  return r;
}

struct KernelTime {
  uint64_t launches = 0;
  double clock_s = 0, cpu_s = 0;
  double first_clock_s = 0;  // the first launch alone
};

// The stage a kernel belongs to, by its name.
std::string stage_of(const std::string& kernel) {
  const auto has = [&](const char* part) { return kernel.find(part) != std::string::npos; };
  if (kernel.starts_with("(")) return kernel;
  if (has("unpack") || has("copy")) return "upload";
  if (has("regularise")) return "field smoothing";
  if (has("_mc_") || has("pyramid") || has("warp") || has("chain") || has("confidence")) {
    return "motion";
  }
  if (has("noise")) return "noise measurement";
  if (has("collab_fused")) return "collaborative pass";
  if (has("collab")) return "accumulators (clear, normalise)";
  if (has("pack")) return "output";
  return "other";
}

// Every launch waited for on its own: the time from the end of the previous
// launch (or the frame's start) to the end of this one goes to its kernel;
// what follows the last launch goes to the read-back.
std::optional<std::map<std::string, KernelTime>> per_kernel(Stream& s, int frames) {
  std::map<std::string, KernelTime> times;
  LaunchTrace trace;
  auto mark = Clock::now();
  double cpu_mark = lumivex::bench::processor_seconds();
  bool failed = false;
  trace.set_observer([&](std::string_view kernel) {
    if (auto ok = s.denoiser->services().client().wait_all(); !ok) failed = true;
    const auto now = Clock::now();
    const double cpu_now = lumivex::bench::processor_seconds();
    KernelTime& k = times[std::string(kernel)];
    if (++k.launches == 1) k.first_clock_s = seconds(now - mark);
    k.clock_s += seconds(now - mark);
    k.cpu_s += cpu_now - cpu_mark;
    mark = now;
    cpu_mark = cpu_now;
  });
  s.denoiser->set_launch_trace(&trace);
  for (int f = 0; f < frames && !failed; ++f) {
    std::optional<Pending> out;
    mark = Clock::now();
    cpu_mark = lumivex::bench::processor_seconds();
    if (!s.push(out)) failed = true;
    const auto before_read = Clock::now();
    const double cpu_before_read = lumivex::bench::processor_seconds();
    if (!failed && !s.collect(out)) failed = true;
    KernelTime& read = times["(read-back)"];
    read.clock_s += seconds(Clock::now() - before_read);
    read.cpu_s += lumivex::bench::processor_seconds() - cpu_before_read;
    read.launches += 1;
  }
  s.denoiser->set_launch_trace(nullptr);
  if (failed) return std::nullopt;
  return times;
}

void print_table(const char* what, const std::map<std::string, KernelTime>& times, int frames) {
  double total = 0;
  for (const auto& [name, k] : times) total += k.cpu_s;
  std::vector<std::pair<std::string, KernelTime>> rows(times.begin(), times.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.cpu_s > b.second.cpu_s; });
  std::printf("  %-40s %9s %11s %11s %7s\n", what, "launches", "ms a frame", "cpu-ms", "share");
  for (const auto& [name, k] : rows) {
    std::printf("  %-40s %9.1f %11.1f %11.1f %6.1f%%\n", name.c_str(), double(k.launches) / frames,
                1e3 * k.clock_s / frames, 1e3 * k.cpu_s / frames, 100.0 * k.cpu_s / total);
  }
}

// The NVRTC compile of every kernel the stream builds, in the form a CUDA
// stream of the same settings builds (counted searches).
void nvrtc_times(Stream& s) {
  auto motion = s.denoiser->services().motion_ctx();
  if (!motion) return;
  auto set = core::streams::nl4d::kernel_set({.geometry = &s.denoiser->geometry(),
                                              .params = &s.params,
                                              .motion = *motion,
                                              .warp_uniform = true,
                                              .form = core::kernels::DeviceForm::Direct,
                                              .motion_form = core::kernels::DeviceForm::Direct},
                                             s.denoiser->regularises(), std::nullopt);
  if (!set) return;
  auto specs = core::streams::nl4d::kernels_in_use(*set);
  if (!specs) return;
  for (const gpu::KernelSpec& spec : *specs) {
    const auto start = Clock::now();
    auto ptx = gpu::compile_offline(gpu::Backend::Cuda, spec);
    if (!ptx) {
      std::printf("  NVRTC %-30s %s\n", spec.name.c_str(), ptx.error().message().c_str());
      return;
    }
    std::printf("  NVRTC %-30s %7.2f s, %6zu KiB of PTX\n", spec.name.c_str(),
                seconds(Clock::now() - start), ptx->size() / 1024);
  }
}

void profile(const Options& o, const Preset& preset, const Clip& clip) {
  std::printf("\n\"%s\" (temporal radius %u, spatial radius %u), %s\n", preset.name.data(),
              preset.temporal_radius, preset.spatial_radius,
              o.sigma ? "sigma given" : "noise measured");
  auto s = Stream::make(o, preset, &clip);
  if (!s) return;
  const auto first = first_frame(*s);
  if (!first) return;
  std::printf("  creation %.2f s, then the first frame %.2f s (this process's caches)\n",
              s->created_s, *first);
  const auto fps = pipelined(*s, o.frames);
  const int serial_frames = std::max(2, o.frames / 3);
  const auto ser = serial(*s, serial_frames);
  const int profiled = std::max(2, o.frames / 3);
  const auto kernels = per_kernel(*s, profiled);
  if (!fps || !ser || !kernels) return;
  std::printf(
      "  %d frames: %.3f fps, %.3f frames per cpu-second (%.2f cpu-s a frame), PSNR gain "
      "%+.2f dB\n",
      o.frames, o.frames / fps->clock_s, o.frames / fps->cpu_s, fps->cpu_s / o.frames, s->gain());
  std::printf(
      "  %.1f launches and %.1f submits a frame; host %.1f ms a frame (%.1f%% of a serial "
      "frame of %.0f ms)\n",
      double(ser->launches) / serial_frames, double(ser->submits) / serial_frames,
      1e3 * ser->host_s / serial_frames, 100.0 * ser->host_s / ser->total_s,
      1e3 * ser->total_s / serial_frames);
  print_table("kernel, each launch waited for", *kernels, profiled);
  std::map<std::string, KernelTime> stages;
  for (const auto& [name, k] : *kernels) {
    KernelTime& st = stages[stage_of(name)];
    st.launches += k.launches;
    st.clock_s += k.clock_s;
    st.cpu_s += k.cpu_s;
  }
  print_table("stage", stages, profiled);
  if (o.nvrtc) nvrtc_times(*s);
}

// The child: creation to the first output frame through the planar wrapper,
// in seconds on stdout (then creation alone), or a message and a non-zero exit.
int run_first_frame(const Preset& preset, uint32_t width, uint32_t height) {
  if (std::getenv("LUMIVEX_COMPILATION_CACHE") != nullptr) core::install_compilation_cache_once();
  const auto clip = make_clip(width, height, 8);
  if (!clip) return 1;
  core::PlaneOptions options;
  options.accelerators = {core::Accelerator::Vulkan};
  options.device = core::Device::cpu();
  options.intent = core::ChannelIntent::Luma;
  options.mode = core::DenoisingMode::temporal(preset.temporal_radius);
  options.algorithm = nl4d_options(preset, std::nullopt);
  const core::FrameLayout layout{.width = width,
                                 .height = height,
                                 .subsampling = core::Subsampling::Yuv420,
                                 .depth = core::Depth::Eight};
  const core::ByteBuffer chroma(size_t{width / 2} * (height / 2), 128);
  const auto& frames = clip->noisy.frames;
  return print_first_output(options, layout, frames.size(), [&](size_t f) {
    core::Planes planes;
    planes.y = core::ByteBuffer(frames[f].begin(), frames[f].end());
    planes.u = chroma;
    planes.v = chroma;
    return planes;
  });
}

// The child: a stream built with this process's caches as the parent set
// them, its lead-in (2r + 1 pushes) run with every launch waited for; prints
// each kernel's first launch beside the mean of its later ones, by the clock.
int run_cold_launches(const Preset& preset, uint32_t width, uint32_t height) {
  Options o;
  o.width = width;
  o.height = height;
  const auto clip = make_clip(width, height, 8);
  if (!clip) return 1;
  auto s = Stream::make(o, preset, &*clip);
  if (!s) return 1;
  const auto times = per_kernel(*s, static_cast<int>(2 * preset.temporal_radius + 1));
  if (!times) return 1;
  std::vector<std::pair<std::string, KernelTime>> rows(times->begin(), times->end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second.first_clock_s > b.second.first_clock_s;
  });
  double total = 0, first = 0;
  for (const auto& [name, k] : rows) {
    total += k.clock_s;
    first += k.first_clock_s;
  }
  std::printf("  creation %.2f s; the lead-in %.2f s, %.2f s of it first launches\n", s->created_s,
              total, first);
  std::printf("  %-40s %9s %14s %16s\n", "kernel", "launches", "first, ms", "later, ms each");
  for (const auto& [name, k] : rows) {
    const double later =
        k.launches > 1 ? (k.clock_s - k.first_clock_s) / double(k.launches - 1) : 0;
    std::printf("  %-40s %9llu %14.1f %16.1f\n", name.c_str(),
                static_cast<unsigned long long>(k.launches), 1e3 * k.first_clock_s, 1e3 * later);
  }
  return 0;
}

void cold_launches(const char* self, const Options& o) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lmx-nl4d-cold-" + std::to_string(getpid()));
  const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
  for (const Preset* p : o.presets) {
    // Mesa makes the cache folder itself but not its parents.
    std::filesystem::create_directories(root);
    std::printf(
        "\n\"%s\": a cold first frame kernel by kernel (the driver's shader cache empty, no "
        "kernel cache), each launch of the lead-in waited for\n",
        p->name.data());
    const std::string table = run_child(self, {"--cold-launches", std::string(p->name), size},
                                        {{"MESA_SHADER_CACHE_DIR", (root / p->name).string()},
                                         {"LUMIVEX_COMPILATION_CACHE", "off"}});
    std::printf("%s\n", table.c_str());
  }
  std::filesystem::remove_all(root);
}

void first_frames(const char* self, const Options& o) {
  std::printf(
      "\ncreation to the first frame through the planar wrapper, %ux%u luma, each in a process "
      "of its own (seconds; creation in brackets)\n",
      o.width, o.height);
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lmx-nl4d-first-" + std::to_string(getpid()));
  const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
  const auto shown = [](const std::string& s) {
    double total = 0, created = 0;
    if (std::sscanf(s.c_str(), "%lf %lf", &total, &created) == 2) {
      char text[64];
      std::snprintf(text, sizeof text, "%6.2f (%5.2f)", total, created);
      return std::string(text);
    }
    return s;
  };
  for (const Preset* p : o.presets) {
    const std::vector<std::string> args = {"--first-frame", std::string(p->name), size};
    const std::string cold = run_child(
        self, args, {{"MESA_SHADER_CACHE_DISABLE", "true"}, {"LUMIVEX_COMPILATION_CACHE", "off"}});
    const std::filesystem::path dir = root / p->name;
    const std::map<std::string, std::string> warm_env = {
        {"MESA_SHADER_CACHE_DIR", (dir / "mesa").string()},
        {"LUMIVEX_COMPILATION_CACHE", (dir / "lumivex").string()}};
    run_child(self, args, warm_env);  // fills both caches
    const std::string warm = run_child(self, args, warm_env);
    std::printf("  %-6s cold %s  warm %s\n", p->name.data(), shown(cold).c_str(),
                shown(warm).c_str());
  }
  std::filesystem::remove_all(root);
}

void usage() {
  std::fprintf(stderr,
               "usage: nl4d_profile_bench [--size WxH] [--frames N] [--sigma S] [--preset "
               "NAME] [--accumulators pair|packed|wide] [--no-first-frame] [--no-nvrtc]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  if (argc >= 3 && std::string(argv[1]) == "--first-frame") {
    const Preset* p = preset_named(argv[2]);
    uint32_t w = o.width, h = o.height;
    if (p == nullptr || (argc > 3 && std::sscanf(argv[3], "%ux%u", &w, &h) != 2)) return 2;
    return run_first_frame(*p, w, h);
  }
  if (argc >= 3 && std::string(argv[1]) == "--cold-launches") {
    const Preset* p = preset_named(argv[2]);
    uint32_t w = o.width, h = o.height;
    if (p == nullptr || (argc > 3 && std::sscanf(argv[3], "%ux%u", &w, &h) != 2)) return 2;
    return run_cold_launches(*p, w, h);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--size" && value && std::sscanf(argv[i + 1], "%ux%u", &o.width, &o.height) == 2) {
      ++i;
    } else if (a == "--frames" && value) {
      o.frames = std::max(3, std::atoi(argv[++i]));
    } else if (a == "--sigma" && value) {
      o.sigma = static_cast<float>(std::atof(argv[++i]));
    } else if (a == "--preset" && value && preset_named(argv[i + 1]) != nullptr) {
      o.presets.push_back(preset_named(argv[++i]));
    } else if (a == "--accumulators" && value) {
      const std::string_view name = argv[++i];
      for (const auto l :
           {core::kernels::collab::AccumLayout::Pair, core::kernels::collab::AccumLayout::Packed,
            core::kernels::collab::AccumLayout::Wide}) {
        if (core::kernels::collab::to_text(l) == name) o.layout = l;
      }
      if (!o.layout) {
        usage();
        return 2;
      }
    } else if (a == "--no-first-frame") {
      o.first_frame = false;
    } else if (a == "--no-nvrtc") {
      o.nvrtc = false;
    } else {
      usage();
      return 2;
    }
  }
  if (o.presets.empty()) {
    for (const std::string_view name : kProfiled) o.presets.push_back(preset_named(name));
  }
  std::printf("NL4D on the Vulkan CPU adapter, luma %ux%u, a pan of 2,1 pixels a frame, sigma 10\n",
              o.width, o.height);
  // Every push of a preset gets a frame of its own: no jump back to the start.
  const auto clip = make_clip(o.width, o.height, 2 * o.frames + 24);
  if (!clip) return 1;
  for (const Preset* p : o.presets) profile(o, *p, *clip);
  if (o.first_frame) {
    first_frames(argv[0], o);
    cold_launches(argv[0], o);
  }
  return 0;
}
