// Where the processor time of NLMeans' motion-compensated call goes beside
// the plug-in's default call, on the Vulkan CPU adapter: both calls as the
// plug-in makes them (the "base" preset's hq variant, temporal radius 2,
// search radius 2; the second with motion_compensation=1), a luma stream and
// a 4:2:0 chroma stream each, on a noisy pan across a photograph. Per call
// and stream:
//   - the processor seconds of the stream's creation and of its lead-in
//     (the window filled and two frames more, which finishes the driver's
//     derivation of every pipeline), so the fixed cost a short clip pays
//     shows beside the frames';
//   - each kernel's processor time a frame, every launch waited for on its
//     own (so the sum also holds one submit a launch, which a frame driven
//     normally batches), and the motion stages' share;
//   - the luma PSNR gain over the profiled frames, so a speed change that
//     costs quality shows.
// Then the two calls' ratio of processor time a frame and over a whole clip
// of --clip frames (creation, lead-in and frames). Processor time is every
// thread of the process (the driver's included), the figure that holds when
// other work shares the machine. Prints figures; asserts nothing.
//
//   nlm_mc_profile_bench [--size WxH] [--frames N] [--clip N] [--image NAME.ppm]
//                        [--pan DX,DY] [--only default|mc]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "lumivex/core/nl4d_presets.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "model/frame_shape.hpp"
#include "processor_time.hpp"
#include "quality/photo_clip.hpp"

namespace {

using lumivex::bench::Clock;
using lumivex::bench::processor_seconds;
using lumivex::core::Depth;
using lumivex::core::model::LaunchTrace;
using lumivex::core::settings::StreamKind;
using lumivex::core::streams::Pending;
using lumivex::core::streams::nlmeans::NlmDenoiser;
namespace quality = lumivex::quality;

struct Options {
  uint32_t width = 320, height = 180;
  int frames = 8;
  int clip = 24;
  std::string image = "kodim05.ppm";
  int32_t dx = 3, dy = 1;
  std::string only;
};

// The plug-in's NLMeans call of the "base" preset: hq, temporal radius 2,
// search radius 2, the hq defaults; with the presets' motion search when
// motion compensation is asked for.
lumivex::core::PlaneOptions call_options(bool motion_compensation) {
  lumivex::core::NlmeansOptions nlm;
  nlm.tuning.search_radius = 2;
  nlm.tuning.self_weight = std::nullopt;
  if (motion_compensation) {
    nlm.motion_compensation = lumivex::core::settings::MotionCompensationMode::with(
        lumivex::core::preset_motion_search());
  }
  lumivex::core::PlaneOptions o;
  o.intent = lumivex::core::ChannelIntent::LumaChroma;
  o.mode = lumivex::core::DenoisingMode::temporal(2);
  o.algorithm = lumivex::core::NlmeansHqOptions{.nlm = nlm,
                                                .hq = {.auto_strength = true,
                                                       .noise_floor = true,
                                                       .sigma_override = std::nullopt,
                                                       .temporal_confidence = true,
                                                       .thsad_scale = 1.0f,
                                                       .sigma_scale = 1.0f,
                                                       .windowed_noise_estimation = true}};
  return o;
}

struct KernelTime {
  uint64_t launches = 0;
  double cpu_s = 0;
};

bool is_motion(const std::string& kernel) { return kernel.find("_mc_") != std::string::npos; }

// A stream of one plane kind and its clip's noisy and clean planes.
struct Stream {
  const char* kind_name = "";
  std::unique_ptr<NlmDenoiser> denoiser = nullptr;
  std::vector<std::vector<std::vector<uint8_t>>> noisy = {};  // frame, plane, sample
  std::vector<std::vector<uint8_t>> clean_first = {};         // frame: first plane
  uint32_t width = 0, height = 0;
  int pushed = 0;
  double create_cpu_s = 0, lead_in_cpu_s = 0;
  int lead_in_frames = 0;

  bool push(std::optional<Pending>& out) {
    const auto& planes = noisy[static_cast<size_t>(pushed++) % noisy.size()];
    const std::vector<lumivex::core::PlaneView> views(planes.begin(), planes.end());
    return lumivex::bench::push_and_submit_any(*denoiser, views, out);
  }
};

struct Clip {
  quality::LumaClip y, y_clean;
  quality::ChromaClip uv;
};

std::optional<Clip> make_clip(const Options& o, int frames) {
  const auto photo = quality::load_kodak(o.image);
  if (!photo) {
    std::printf("the photograph %s of the test data (LUMIVEX_TEST_DATA) is missing\n",
                o.image.c_str());
    return std::nullopt;
  }
  const auto mirrored = quality::mirrored(*photo);
  Clip c;
  const auto n = static_cast<uint32_t>(frames);
  c.y_clean = quality::pan_luma(mirrored, o.width, o.height, n, 100, 80, o.dx, o.dy);
  c.y = quality::add_noise(c.y_clean, 10.0, 1);
  // 4:2:0: each chroma sample the mean of its 2 x 2 full-size samples.
  const auto uv = quality::pan_chroma(mirrored, o.width, o.height, n, 100, 80, o.dx, o.dy);
  const auto halved = [](const quality::LumaClip& full) {
    quality::LumaClip half{.width = full.width / 2, .height = full.height / 2, .frames = {}};
    for (const auto& f : full.frames) {
      std::vector<uint8_t> plane(size_t{half.width} * half.height);
      for (uint32_t y = 0; y < half.height; ++y) {
        for (uint32_t x = 0; x < half.width; ++x) {
          const size_t at = size_t{2 * y} * full.width + 2 * x;
          const uint32_t sum = f[at] + f[at + 1] + f[at + full.width] + f[at + full.width + 1];
          plane[size_t{y} * half.width + x] = static_cast<uint8_t>((sum + 2) / 4);
        }
      }
      half.frames.push_back(std::move(plane));
    }
    return half;
  };
  c.uv = {.u = quality::add_noise(halved(uv.u), 10.0, 2),
          .v = quality::add_noise(halved(uv.v), 10.0, 3)};
  return c;
}

std::optional<Stream> make_stream(const lumivex::core::PlaneOptions& options, StreamKind kind,
                                  const Clip& clip) {
  auto params = options.denoiser_options(kind, Depth::Eight).to_nlm_params();
  Stream s{.kind_name = kind == StreamKind::Luma ? "luma" : "chroma", .denoiser = nullptr};
  if (kind == StreamKind::Luma) {
    s.width = clip.y.width;
    s.height = clip.y.height;
    for (size_t f = 0; f < clip.y.frames.size(); ++f) {
      s.noisy.push_back({clip.y.frames[f]});
      s.clean_first.push_back(clip.y_clean.frames[f]);
    }
  } else {
    s.width = clip.uv.u.width;
    s.height = clip.uv.u.height;
    for (size_t f = 0; f < clip.uv.u.frames.size(); ++f) {
      s.noisy.push_back({clip.uv.u.frames[f], clip.uv.v.frames[f]});
    }
  }
  const double cpu0 = processor_seconds();
  s.denoiser = lumivex::bench::make_denoiser(params, s.width, s.height);
  if (!s.denoiser) return std::nullopt;
  s.create_cpu_s = processor_seconds() - cpu0;
  // The window fills and two frames more: every pipeline is derived.
  const double cpu1 = processor_seconds();
  s.lead_in_frames = static_cast<int>(2 * params.temporal_radius + 3);
  for (int f = 0; f < s.lead_in_frames; ++f) {
    std::optional<Pending> out;
    if (!s.push(out) || !lumivex::bench::collect(out)) return std::nullopt;
  }
  s.lead_in_cpu_s = processor_seconds() - cpu1;
  return s;
}

struct Profile {
  std::map<std::string, KernelTime> kernels;
  double total_cpu_s = 0;
  double gain_db = 0;  // luma only
};

// Every launch waited for on its own: the processor time from the end of
// the previous launch (or the frame's start) to the end of this one goes to
// its kernel; what follows the last launch goes to the read-back.
std::optional<Profile> profile(Stream& s, int frames, uint32_t radius) {
  Profile p;
  LaunchTrace trace;
  double mark = processor_seconds();
  bool failed = false;
  trace.set_observer([&](std::string_view kernel) {
    if (auto ok = s.denoiser->client().wait_all(); !ok) failed = true;
    const double now = processor_seconds();
    KernelTime& k = p.kernels[std::string(kernel)];
    ++k.launches;
    k.cpu_s += now - mark;
    mark = now;
  });
  s.denoiser->set_launch_trace(&trace);
  double psnr_in = 0, psnr_out = 0;
  int measured = 0;
  const double start = processor_seconds();
  for (int f = 0; f < frames && !failed; ++f) {
    std::optional<Pending> out;
    mark = processor_seconds();
    if (!s.push(out)) failed = true;
    const double before_read = processor_seconds();
    if (failed || !out) {
      failed = true;
      break;
    }
    auto frame = std::move(*out).wait();
    if (!frame) {
      std::printf("read-back failed: %s\n", frame.error().chain().c_str());
      failed = true;
      break;
    }
    auto bytes = lumivex::core::expect_wire(std::move(*frame));
    if (!bytes) {
      std::printf("not a wire frame: %s\n", bytes.error().chain().c_str());
      failed = true;
      break;
    }
    KernelTime& read = p.kernels["(read-back)"];
    read.cpu_s += processor_seconds() - before_read;
    read.launches += 1;
    if (!s.clean_first.empty()) {
      // The output of pushed frame n is frame n - radius of the clip.
      const size_t at =
          static_cast<size_t>(s.pushed - 1 - static_cast<int>(radius)) % s.clean_first.size();
      const size_t plane = size_t{s.width} * s.height;
      std::vector<uint8_t> y(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(plane));
      psnr_in += quality::psnr(s.noisy[at][0], s.clean_first[at]);
      psnr_out += quality::psnr(y, s.clean_first[at]);
      ++measured;
    }
  }
  p.total_cpu_s = processor_seconds() - start;
  s.denoiser->set_launch_trace(nullptr);
  if (failed) return std::nullopt;
  if (measured > 0) p.gain_db = (psnr_out - psnr_in) / measured;
  return p;
}

// Processor seconds a frame as the facade drives a stream: the next frame
// queued before the last is collected, nothing waited for on its own.
std::optional<double> pipelined_cpu_s(Stream& s, int frames) {
  std::optional<Pending> in_flight;
  const double start = processor_seconds();
  for (int f = 0; f < frames; ++f) {
    std::optional<Pending> next;
    if (!s.push(next) || !lumivex::bench::collect(in_flight)) return std::nullopt;
    in_flight = std::move(next);
  }
  if (!lumivex::bench::collect(in_flight)) return std::nullopt;
  return (processor_seconds() - start) / frames;
}

struct CallFigures {
  double fixed_cpu_s = 0;      // creation and lead-in, both streams
  double frame_cpu_s = 0;      // a frame, both streams, every launch waited for
  double pipelined_cpu_s = 0;  // a frame, both streams, driven as the facade drives them
  double motion_cpu_s = 0;
  double gain_db = 0;
};

std::optional<CallFigures> run_call(const Options& o, const Clip& clip, bool mc) {
  const auto options = call_options(mc);
  CallFigures figures;
  std::printf("\n%s\n", mc ? "NLMeans(clip, motion_compensation=1)" : "NLMeans(clip)");
  for (StreamKind kind : {StreamKind::Luma, StreamKind::Chroma}) {
    auto s = make_stream(options, kind, clip);
    if (!s) return std::nullopt;
    const auto pipelined = pipelined_cpu_s(*s, o.frames);
    const auto p = profile(*s, o.frames, 2);
    if (!p || !pipelined) return std::nullopt;
    double sum = 0, motion = 0;
    for (const auto& [name, k] : p->kernels) {
      sum += k.cpu_s;
      if (is_motion(name)) motion += k.cpu_s;
    }
    std::printf(
        "  %s %ux%u: creation %.0f processor ms, lead-in (%d frames) %.0f; a frame %.1f processor "
        "ms driven as the facade drives it, %.1f with each launch waited for, motion stages %.1f "
        "(%.0f%%)%s\n",
        s->kind_name, s->width, s->height, 1e3 * s->create_cpu_s, s->lead_in_frames,
        1e3 * s->lead_in_cpu_s, 1e3 * *pipelined, 1e3 * p->total_cpu_s / o.frames,
        1e3 * motion / o.frames, sum > 0 ? 100.0 * motion / sum : 0.0,
        kind == StreamKind::Luma ? (" gain " + std::to_string(p->gain_db) + " dB").c_str() : "");
    std::vector<std::pair<std::string, KernelTime>> rows(p->kernels.begin(), p->kernels.end());
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.second.cpu_s > b.second.cpu_s; });
    std::printf("    %-42s %9s %14s %7s\n", "kernel, each launch waited for", "launches",
                "cpu-ms a frame", "share");
    for (const auto& [name, k] : rows) {
      std::printf("    %-42s %9.1f %14.2f %6.1f%%\n", name.c_str(), double(k.launches) / o.frames,
                  1e3 * k.cpu_s / o.frames, sum > 0 ? 100.0 * k.cpu_s / sum : 0.0);
    }
    figures.fixed_cpu_s += s->create_cpu_s + s->lead_in_cpu_s;
    figures.frame_cpu_s += p->total_cpu_s / o.frames;
    figures.pipelined_cpu_s += *pipelined;
    figures.motion_cpu_s += motion / o.frames;
    if (kind == StreamKind::Luma) figures.gain_db = p->gain_db;
  }
  return figures;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--size" && v && std::sscanf(v, "%ux%u", &o.width, &o.height) == 2) {
      ++i;
    } else if (a == "--frames" && v) {
      o.frames = std::max(1, std::atoi(v));
      ++i;
    } else if (a == "--clip" && v) {
      o.clip = std::max(1, std::atoi(v));
      ++i;
    } else if (a == "--image" && v) {
      o.image = v;
      ++i;
    } else if (a == "--pan" && v && std::sscanf(v, "%d,%d", &o.dx, &o.dy) == 2) {
      ++i;
    } else if (a == "--only" && v &&
               (std::string_view(v) == "default" || std::string_view(v) == "mc")) {
      o.only = v;
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: nlm_mc_profile_bench [--size WxH] [--frames N] [--clip N] "
                 "[--image NAME.ppm] [--pan DX,DY] [--only default|mc]\n");
    return 2;
  }
  std::printf(
      "NLMeans' default call beside motion_compensation=1 on the Vulkan CPU adapter: %ux%u "
      "4:2:0, %s panned by %d,%d a frame, sigma 10, %d frames profiled\n",
      o.width, o.height, o.image.c_str(), o.dx, o.dy, o.frames);
  const auto clip = make_clip(o, 16);
  if (!clip) return 1;
  std::optional<CallFigures> plain, mc;
  if (o.only != "mc") plain = run_call(o, *clip, false);
  if (o.only != "default") mc = run_call(o, *clip, true);
  for (const auto& [name, f] : {std::pair{"default", plain}, std::pair{"mc", mc}}) {
    if (!f) continue;
    std::printf(
        "%-8s fixed %.0f processor ms; a frame %.1f (each launch waited for: %.1f, motion "
        "%.1f); a clip of %d frames %.2f processor s; luma gain %.2f dB\n",
        name, 1e3 * f->fixed_cpu_s, 1e3 * f->pipelined_cpu_s, 1e3 * f->frame_cpu_s,
        1e3 * f->motion_cpu_s, o.clip,
        f->fixed_cpu_s + f->pipelined_cpu_s * std::max(0, o.clip - 7), f->gain_db);
  }
  if (plain && mc) {
    const auto clip_s = [&](const CallFigures& f) {
      return f.fixed_cpu_s + f.pipelined_cpu_s * std::max(0, o.clip - 7);
    };
    std::printf("mc / default: a frame %.2f, a clip of %d frames %.2f\n",
                mc->pipelined_cpu_s / plain->pipelined_cpu_s, o.clip, clip_s(*mc) / clip_s(*plain));
  }
  return 0;
}
