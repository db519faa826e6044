// Motion beyond the search's reach: on noisy pans of the photographs of
// data/ at several speeds and directions, the luma PSNR gain of
// NL4D's "fast" preset (temporal radius 1), its default (radius 2), its
// "slow" preset (radius 4) and variants of the default with one suspect
// changed, and of NL-means' default with and without motion compensation.
// Prints figures; asserts nothing.
//
//   motion_reach_bench [--size WxH] [--frames N] [--sigma S] [--photo NAME ...]
//                      [--pan DX,DY ...] [--config NAME ...] [--diagnose 1]
//
// With --diagnose 1 each NL4D figure is followed by the level its passes took
// (in brackets) and, per neighbour distance, the vector statistics of
// count_fields.
//
// The direct search reaches about 12 pixels (radius 4 on a two-level
// pyramid); a neighbour two frames away on a pan of 7 pixels a frame is 14
// pixels off. Each line is one photograph and pan; the table at the end
// averages the photographs per pan. Frames per processor second are printed
// per configuration over every clip, the first frame of each included.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "lumivex/core/facade/denoiser.hpp"
#include "lumivex/core/setup/cache.hpp"
#include "quality/photo_clip.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "streams/nl4d/options.hpp"
#include "support/nl4d_defaults.hpp"

namespace {

namespace core = lumivex::core;
namespace quality = lumivex::quality;
using core::settings::Depth;
using core::settings::MotionCompensationMode;
using core::settings::MotionEstimation;

struct Pan {
  int32_t dx, dy;
};

struct Config {
  std::string name;
  std::function<core::DenoiserOptions(double sigma)> options;
};

core::DenoiserOptions nl4d(uint32_t radius, const core::Nl4dOptions& o) {
  core::DenoiserOptions options;
  options.mode = core::DenoisingMode::temporal(radius);
  options.algorithm = o;
  options.stream_kind = core::settings::StreamKind::Luma;
  options.output_depth = Depth::Eight;
  return options;
}

// NL4D of the front end's presets: "fast" is the default at radius 1.
core::DenoiserOptions nl4d_preset(uint32_t radius) {
  return nl4d(radius, lumivex::test::base_nl4d_options());
}

// NL-means' default as the front end maps it: the hq variant at radius 2.
core::DenoiserOptions nlmeans_base(bool motion) {
  core::NlmeansHqOptions hq;
  hq.nlm.tuning.search_radius = 2;
  if (motion) {
    hq.nlm.motion_compensation =
        MotionCompensationMode::with({.blksize = 16,
                                      .overlap = 8,
                                      .search_radius = 4,
                                      .pyramid_levels = 2,
                                      .estimation = MotionEstimation::automatic()});
  }
  hq.hq.auto_strength = true;
  hq.hq.noise_floor = true;
  hq.hq.temporal_confidence = true;
  hq.hq.windowed_noise_estimation = true;
  core::DenoiserOptions options;
  options.mode = core::DenoisingMode::temporal(2);
  options.algorithm = hq;
  options.stream_kind = core::settings::StreamKind::Luma;
  options.output_depth = Depth::Eight;
  return options;
}

std::vector<Config> all_configs() {
  const auto variant = [](std::function<void(core::Nl4dOptions&, double)> change) {
    return [change](double sigma) {
      core::Nl4dOptions o = lumivex::test::base_nl4d_options();
      change(o, sigma);
      return nl4d(2, o);
    };
  };
  return {
      {.name = "fast", .options = [](double) { return nl4d_preset(1); }},
      {.name = "default", .options = [](double) { return nl4d_preset(2); }},
      {.name = "slow", .options = [](double) { return nl4d_preset(4); }},
      {.name = "sigma-given",
       .options = variant([](auto& o, double s) { o.sigma = float(s / 255.0); })},
      {.name = "no-regularise", .options = variant([](auto& o, double) { o.field_lambda = 0.0f; })},
      {.name = "c_min-0", .options = variant([](auto& o, double) { o.c_min = 0.0f; })},
      {.name = "c_min-0.5", .options = variant([](auto& o, double) { o.c_min = 0.5f; })},
      {.name = "direct", .options = variant([](auto& o, double) {
                           o.motion.estimation = MotionEstimation::direct();
                         })},
      {.name = "fast-sigma",
       .options =
           [](double s) {
             core::Nl4dOptions o = lumivex::test::base_nl4d_options();
             o.sigma = float(s / 255.0);
             return nl4d(1, o);
           }},
      {.name = "nlm", .options = [](double) { return nlmeans_base(false); }},
      {.name = "nlm-mc", .options = [](double) { return nlmeans_base(true); }},
  };
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// PSNR over the whole clip (one squared error over every frame).
double clip_psnr(const quality::LumaClip& a, const std::vector<std::vector<uint8_t>>& b) {
  std::vector<uint8_t> x, y;
  for (size_t f = 0; f < b.size(); ++f) {
    x.insert(x.end(), a.frames[f].begin(), a.frames[f].end());
    y.insert(y.end(), b[f].begin(), b[f].end());
  }
  return quality::psnr(x, y);
}

// The mean noise level (8-bit units) the NL4D passes of the last clip took.
double g_level_sum = 0;
int g_level_count = 0;
Pan g_pan{};
bool g_diagnose = false;

// Per neighbour distance 1 .. 4 over the steady passes of a clip: interior
// blocks, those whose vector is the pan's, those the confidence gate passes
// (c_min 0.05), those it passes with a vector more than 2 pixels off (a
// window the trajectory search cannot mend), and those among the latter whose
// vector lies on the edge of the search's reach.
struct FieldCounts {
  uint64_t blocks = 0, exact = 0, trusted = 0, trusted_far = 0, far_edge = 0;
};
std::map<int, FieldCounts> g_fields;

void count_fields(core::streams::nl4d::Nl4dDenoiser& d, uint32_t radius, uint32_t width,
                  uint32_t height) {
  auto ctx = d.services().motion_ctx();
  if (!ctx) return;
  const auto& m = **ctx;
  const bool reg = d.regularises();
  const auto& mv = reg ? d.field_mv() : d.services().motion().buffers().mv_field;
  const auto& conf = reg ? d.field_confidence() : d.services().motion().buffers().confidence_buf;
  auto vb = d.services().client().read_blocking(mv.whole());
  auto cb = d.services().client().read_blocking(conf.whole());
  if (!vb || !cb) return;
  const int32_t r = static_cast<int32_t>(radius);
  // The search's reach: its radius at the coarsest level, doubled per level
  // down, plus the radius again at each finer level.
  const int32_t edge = static_cast<int32_t>(m.search_radius * ((1u << m.pyramid_levels) - 1u));
  for (int32_t k = 0; k < 2 * r; ++k) {
    const int32_t dd = k < r ? k - r : k - r + 1;
    const auto* v = reinterpret_cast<const int32_t*>(vb->data() + k * m.mv_field_stride());
    const auto* c = reinterpret_cast<const float*>(cb->data() + k * m.confidence_stride());
    FieldCounts& f = g_fields[std::abs(dd)];
    for (uint32_t by = 0; by < m.blocks_y; ++by) {
      for (uint32_t bx = 0; bx < m.blocks_x; ++bx) {
        // Blocks whose match stays inside the frame.
        const int64_t x = int64_t{bx} * m.step - int64_t{dd} * g_pan.dx;
        const int64_t y = int64_t{by} * m.step - int64_t{dd} * g_pan.dy;
        if (x < 0 || y < 0 || x + m.blksize > width || y + m.blksize > height ||
            bx * m.step + m.blksize > width || by * m.step + m.blksize > height) {
          continue;
        }
        const size_t b = size_t{by} * m.blocks_x + bx;
        const int32_t ex = v[2 * b] + dd * g_pan.dx, ey = v[2 * b + 1] + dd * g_pan.dy;
        f.blocks += 1;
        f.exact += ex == 0 && ey == 0;
        const bool gate = c[b] >= 0.05f;
        f.trusted += gate;
        f.trusted_far += gate && (std::abs(ex) > 2 || std::abs(ey) > 2);
        f.far_edge += gate && (std::abs(ex) > 2 || std::abs(ey) > 2) &&
                      std::max(std::abs(v[2 * b]), std::abs(v[2 * b + 1])) >= edge;
      }
    }
  }
}

// Every frame of `noisy` through an NL4D stream, driven as the facade drives
// it, with the level its passes take read after each submit.
std::optional<std::vector<std::vector<uint8_t>>> denoise_nl4d(const core::DenoiserOptions& options,
                                                              const quality::LumaClip& noisy) {
  auto params = core::streams::nl4d::assemble_nl4d_params(
      options.to_nlm_params(), std::get<core::Nl4dOptions>(options.algorithm));
  if (!params) {
    std::printf("parameters refused: %s\n", params.error().chain().c_str());
    return std::nullopt;
  }
  const auto level = [&](core::streams::nl4d::Nl4dDenoiser& d) {
    const auto& h = d.services().noise().model().temporal_estimator.history();
    const auto& f = d.services().noise().model().plain_floor_estimator.history();
    const float v = params->services.noise && params->services.noise->sigma_override
                        ? *params->services.noise->sigma_override
                    : h ? (*h)[0]
                    : f ? (*f)[0]
                        : 0.0f;
    g_level_sum += v * 255.0;
    g_level_count += 1;
  };
  std::vector<std::vector<core::PlaneView>> frames;
  for (const auto& frame : noisy.frames) frames.push_back({core::PlaneView(frame)});
  return lumivex::bench::run_nl4d(
      *params, noisy.width, noisy.height, frames, [&](core::streams::nl4d::Nl4dDenoiser& d) {
        level(d);
        if (g_diagnose && d.passes() > options.mode.radius + 1) {
          count_fields(d, options.mode.radius, noisy.width, noisy.height);
        }
      });
}

// Every frame of `noisy` through a stream of `options`, in order, flushed at
// the end; nothing (said on stdout) when a step fails.
std::optional<std::vector<std::vector<uint8_t>>> denoise(const core::DenoiserOptions& options,
                                                         const quality::LumaClip& noisy) {
  if (core::is_nl4d(options.algorithm)) return denoise_nl4d(options, noisy);
  const core::Accelerator vulkan[] = {core::Accelerator::Vulkan};
  auto d = core::Denoiser::create(vulkan, core::Device::cpu(), noisy.width, noisy.height, options);
  if (!d) {
    std::printf("stream refused: %s\n", d.error().message().c_str());
    return std::nullopt;
  }
  std::vector<std::vector<uint8_t>> out;
  bool failed = false;
  const auto keep = [&](core::FrameOutput frame) {
    auto bytes = core::expect_wire(std::move(frame));
    if (!bytes) {
      failed = true;
      return;
    }
    out.push_back(std::move(*bytes));
  };
  for (const auto& frame : noisy.frames) {
    const core::PlaneView planes[] = {frame};
    if (auto ok = d->push_frame_wire(planes, Depth::Eight); !ok) {
      std::printf("push failed: %s\n", ok.error().message().c_str());
      return std::nullopt;
    }
    for (;;) {
      auto got = d->recv_frame();
      if (!got) {
        std::printf("frame failed: %s\n", got.error().message().c_str());
        return std::nullopt;
      }
      if (!*got) break;
      keep(std::move(**got));
    }
  }
  if (auto ok = d->flush(keep); !ok || failed) {
    std::printf("flush failed\n");
    return std::nullopt;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t width = 640, height = 360, frames = 12;
  double sigma = 10.0;
  std::vector<std::string> photos;
  std::vector<Pan> pans;
  std::vector<std::string> names;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--size") std::sscanf(argv[i + 1], "%ux%u", &width, &height);
    if (a == "--frames") frames = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    if (a == "--sigma") sigma = std::atof(argv[i + 1]);
    if (a == "--diagnose") g_diagnose = std::atoi(argv[i + 1]) != 0;
    if (a == "--photo") photos.push_back(argv[i + 1]);
    if (a == "--config") names.push_back(argv[i + 1]);
    if (a == "--pan") {
      Pan p{};
      std::sscanf(argv[i + 1], "%d,%d", &p.dx, &p.dy);
      pans.push_back(p);
    }
  }
  if (photos.empty()) photos = {"kodim01", "kodim05", "kodim13", "kodim20", "kodim23"};
  if (pans.empty())
    pans = {{.dx = 2, .dy = 1},  {.dx = 7, .dy = 3},  {.dx = 13, .dy = -9},
            {.dx = 16, .dy = 0}, {.dx = 0, .dy = 16}, {.dx = 11, .dy = 11}};
  std::vector<Config> configs;
  for (const Config& c : all_configs()) {
    if (names.empty() || std::find(names.begin(), names.end(), c.name) != names.end()) {
      configs.push_back(c);
    }
  }
  if (names.empty()) {
    configs.resize(2);  // fast and default unless asked
    for (const Config& c : all_configs()) {
      if (c.name == "nlm" || c.name == "nlm-mc") configs.push_back(c);
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  core::install_compilation_cache_once();

  std::map<std::string, std::map<size_t, std::vector<double>>> gains;  // config, pan, photo
  std::map<std::string, double> cpu, pushed;
  std::printf("%ux%u, %u frames, sigma %.0f, luma PSNR gain in dB\n", width, height, frames, sigma);
  std::printf("%-8s %-8s %7s", "photo", "pan", "before");
  for (const Config& c : configs) std::printf(" %13s", c.name.c_str());
  std::printf("\n");
  for (const std::string& name : photos) {
    const auto photo = quality::load_kodak(name + ".ppm");
    if (!photo) {
      std::printf("no photograph %s.ppm in the test data\n", name.c_str());
      return 1;
    }
    const quality::Photo tile = quality::mirrored(*photo);
    for (size_t p = 0; p < pans.size(); ++p) {
      const Pan pan = pans[p];
      g_pan = pan;
      const int64_t travel_x = int64_t{pan.dx} * (frames - 1);
      const int64_t travel_y = int64_t{pan.dy} * (frames - 1);
      const int64_t x0 = (int64_t{tile.width} - width - travel_x) / 2;
      const int64_t y0 = (int64_t{tile.height} - height - travel_y) / 2;
      if (x0 < 0 || y0 < 0 || x0 + travel_x < 0 || y0 + travel_y < 0) {
        std::printf("pan %d,%d does not fit the photograph over %u frames\n", pan.dx, pan.dy,
                    frames);
        return 1;
      }
      const auto clean = quality::pan_luma(tile, width, height, frames, uint32_t(x0), uint32_t(y0),
                                           pan.dx, pan.dy);
      const auto noisy = quality::add_noise(clean, sigma, 7);
      const double before = clip_psnr(clean, noisy.frames);
      char label[32];
      std::snprintf(label, sizeof label, "%d,%d", pan.dx, pan.dy);
      std::printf("%-8s %-8s %7.2f", name.c_str(), label, before);
      for (const Config& c : configs) {
        const double t0 = cpu_seconds();
        auto out = denoise(c.options(sigma), noisy);
        if (!out) return 1;
        cpu[c.name] += cpu_seconds() - t0;
        pushed[c.name] += frames;
        const double gain = clip_psnr(clean, *out) - before;
        gains[c.name][p].push_back(gain);
        if (g_level_count > 0) {
          std::printf(" %+7.2f(%4.1f)", gain, g_level_sum / g_level_count);
        } else {
          std::printf(" %+13.2f", gain);
        }
        g_level_sum = 0;
        g_level_count = 0;
        for (auto& [dist, f] : g_fields) {
          const double n = double(std::max<uint64_t>(f.blocks, 1));
          std::printf(" [d%d %2.0f%% ok %2.0f%% in %2.0f%% bad %2.0f%% edge]", dist,
                      100 * f.exact / n, 100 * f.trusted / n, 100 * f.trusted_far / n,
                      100 * f.far_edge / n);
        }
        g_fields.clear();
      }
      std::printf("\n");
    }
  }
  std::printf("\nmean over %zu photographs\n%-8s", photos.size(), "pan");
  for (const Config& c : configs) std::printf(" %13s", c.name.c_str());
  std::printf("\n");
  for (size_t p = 0; p < pans.size(); ++p) {
    char label[32];
    std::snprintf(label, sizeof label, "%d,%d", pans[p].dx, pans[p].dy);
    std::printf("%-8s", label);
    for (const Config& c : configs) {
      const auto& g = gains[c.name][p];
      double sum = 0;
      for (double v : g) sum += v;
      std::printf(" %+13.2f", sum / static_cast<double>(g.size()));
    }
    std::printf("\n");
  }
  std::printf("%-8s", "fps/cpu");
  for (const Config& c : configs) std::printf(" %13.3f", pushed[c.name] / cpu[c.name]);
  std::printf("\n");
  return 0;
}
