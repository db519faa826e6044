// NL4D's noise map from a clip to the pixels: on pans of the photographs of
// the test data (still and moving by 2,1 pixels a frame), with noise uniform
// over brightness and noise that grows with it (a fifth of sigma at black,
// twice it at white), at sigma 5, 10 and 20, what the noise analysis makes of
// every frame and what the collaborative kernel receives, and what each of
// the map's factors does to the picture against noise_map=0. Prints figures;
// asserts nothing.
//
//   noise_map_bench [--size WxH] [--frames N] [--photo NAME ...] [--sigma S ...]
//                   [--part map|gains|chroma ...] [--per-frame]
//
// map: per clip (per frame with --per-frame), a luma stream of NL4D's default
//   preset: whether the frame pair built a noise curve or which rule stopped
//   it (no level reading, no sample, too few bins of 32 samples), the blocks
//   the reading accepted and what each quadrant rule kept out of the samples
//   and bins (moved: a mean difference beyond four standard errors of the
//   quadrant's noise; quiet: the sigma floor; dark,
//   bright: the bin tests), the populated bins, the cells of each class, and
//   the factors the pass hands the kernel: the curve's range, the map's mode
//   and the effective luma factor clamp(curve x map, 0.33, 3) over the
//   measured cells.
// gains: the luma PSNR gain of the default against noise_map=0 and of each
//   factor alone (the curve with both boosts at 1; the curve with the flat
//   boost, with the shadow softening, with the flat boost and the texture
//   cut), averaged per photograph over both noise shapes.
// chroma: the same for chroma_flat_boost on the chroma planes at full size
//   (a 4:4:4 clip's chroma stream), U and V PSNR together, then apart.
// Frames per processor second are printed per configuration.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "analysis/noise/curve.hpp"
#include "bench_support.hpp"
#include "lumivex/core/setup/cache.hpp"
#include "quality/photo_clip.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "streams/nl4d/options.hpp"
#include "support/nl4d_defaults.hpp"

namespace {

namespace core = lumivex::core;
namespace noise = lumivex::core::analysis::noise;
namespace quality = lumivex::quality;
using core::settings::Depth;
using core::settings::StreamKind;

struct Pan {
  int32_t dx, dy;
};

enum class Shape { Uniform, Brightness };
const char* shape_name(Shape s) { return s == Shape::Uniform ? "flat" : "light"; }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

const char* stop_name(noise::CurveStop s) {
  switch (s) {
    case noise::CurveStop::kBuilt:
      return "curve";
    case noise::CurveStop::kNoReading:
      return "no-level";
    case noise::CurveStop::kNoSamples:
      return "no-sample";
    case noise::CurveStop::kNoMedian:
      return "no-median";
    case noise::CurveStop::kTooFewBins:
      return "few-bins";
  }
  return "?";
}

// One clip: planes per frame (luma alone, or U and V).
struct Planes {
  std::vector<quality::LumaClip> planes;
  uint32_t width() const { return planes[0].width; }
  uint32_t height() const { return planes[0].height; }
  size_t frames() const { return planes[0].frames.size(); }
};

// What the analysis made of one frame and what its pass received.
struct FrameFigures {
  noise::CurveReport report;
  size_t flat = 0, measured = 0, no_data = 0;
  bool curve_valid = false;
  float curve_min = 0, curve_max = 0;
  core::streams::nl4d::MapMode mode = core::streams::nl4d::MapMode::Uniform;
  double factor_min = 0, factor_mean = 0, factor_max = 0;  // over measured cells
};

// The kernel's luma multiplier for a cell: the curve at its level times its
// map factor in mode 1, clamped as the kernel clamps it.
double cell_factor(const core::streams::nl4d::PassTables& t, const noise::QuarterCell& cell,
                   float map) {
  float p = std::clamp(cell.level * 16.0f - 0.5f, 0.0f, 15.0f);
  const uint32_t i = std::min<uint32_t>(static_cast<uint32_t>(p), 14);
  const float f = p - static_cast<float>(i);
  const float curve = t.noise_curve[i] + (t.noise_curve[i + 1] - t.noise_curve[i]) * f;
  const float m =
      t.map && t.map->mode == core::streams::nl4d::MapMode::LevelAndClass ? curve * map : curve;
  return std::clamp(m, 0.33f, 3.0f);
}

FrameFigures figures_of(core::streams::nl4d::Nl4dDenoiser& d) {
  FrameFigures out;
  const auto& model = d.services().noise().model();
  out.report = model.last_curve_report;
  auto tables = d.next_pass_tables();
  if (!tables) return out;
  out.curve_valid = tables->curve_valid;
  if (tables->curve_valid) {
    out.curve_min = *std::min_element(tables->noise_curve.begin(), tables->noise_curve.end());
    out.curve_max = *std::max_element(tables->noise_curve.begin(), tables->noise_curve.end());
  }
  if (tables->map) out.mode = tables->map->mode;
  if (!model.last_quarter_classes) return out;
  const auto& cells = model.last_quarter_classes->cells;
  double sum = 0;
  out.factor_min = 1e9;
  out.factor_max = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    const auto& c = cells[i];
    if (c.cell_class == noise::QuarterCell::kNoData) {
      out.no_data += 1;
      continue;
    }
    (c.cell_class == noise::QuarterCell::kFlat ? out.flat : out.measured) += 1;
    const float map = tables->map ? tables->map->factors[i] : 1.0f;
    const double f = tables->curve_valid ? cell_factor(*tables, c, map) : tables->map ? map : 1.0;
    sum += f;
    out.factor_min = std::min(out.factor_min, f);
    out.factor_max = std::max(out.factor_max, f);
  }
  out.factor_mean = sum / double(std::max<size_t>(out.flat + out.measured, 1));
  return out;
}

// Every frame of `clip` through an NL4D stream of `o` (radius 2), as the
// facade drives it; `each` sees the stream after every submit that ran a
// pass. Per plane, its frames.
std::optional<std::vector<std::vector<std::vector<uint8_t>>>> denoise(
    const core::Nl4dOptions& o, StreamKind kind, const Planes& clip,
    const std::function<void(core::streams::nl4d::Nl4dDenoiser&)>& each) {
  core::DenoiserOptions options;
  options.mode = core::DenoisingMode::temporal(2);
  options.algorithm = o;
  options.stream_kind = kind;
  options.output_depth = Depth::Eight;
  auto params = core::streams::nl4d::assemble_nl4d_params(options.to_nlm_params(), o);
  if (!params) {
    std::printf("parameters refused: %s\n", params.error().chain().c_str());
    return std::nullopt;
  }
  std::vector<std::vector<core::PlaneView>> frames(clip.frames());
  for (size_t f = 0; f < clip.frames(); ++f) {
    for (const auto& p : clip.planes) frames[f].emplace_back(p.frames[f]);
  }
  auto wire = lumivex::bench::run_nl4d(*params, clip.width(), clip.height(), frames,
                                       [&](core::streams::nl4d::Nl4dDenoiser& d) {
                                         if (d.passes() > 0 && each) each(d);
                                       });
  if (!wire) return std::nullopt;
  // A chroma stream's frame holds its planes one after the other.
  std::vector<std::vector<std::vector<uint8_t>>> out(clip.planes.size());
  const size_t plane = size_t{clip.width()} * clip.height();
  for (const auto& frame : *wire) {
    for (size_t p = 0; p < clip.planes.size(); ++p) {
      out[p].emplace_back(frame.begin() + p * plane, frame.begin() + (p + 1) * plane);
    }
  }
  return out;
}

// PSNR over every frame of plane `only`, or of every plane at once (-1).
double clip_psnr(const Planes& clean, const std::vector<std::vector<std::vector<uint8_t>>>& got,
                 int only = -1) {
  std::vector<uint8_t> a, b;
  for (size_t p = 0; p < clean.planes.size(); ++p) {
    if (only >= 0 && p != static_cast<size_t>(only)) continue;
    for (size_t f = 0; f < got[p].size(); ++f) {
      a.insert(a.end(), clean.planes[p].frames[f].begin(), clean.planes[p].frames[f].end());
      b.insert(b.end(), got[p][f].begin(), got[p][f].end());
    }
  }
  return quality::psnr(a, b);
}

double clip_psnr(const Planes& clean, const Planes& noisy, int only = -1) {
  std::vector<std::vector<std::vector<uint8_t>>> frames;
  for (const auto& p : noisy.planes) frames.push_back(p.frames);
  return clip_psnr(clean, frames, only);
}

struct Clip {
  std::string photo;
  Pan pan;
  Shape shape;
  double sigma;
  Planes clean, noisy;
};

Clip make_clip(const quality::Photo& tile, const std::string& name, Pan pan, Shape shape,
               double sigma, uint32_t width, uint32_t height, uint32_t frames, bool chroma) {
  const int64_t x0 = (int64_t{tile.width} - width - int64_t{pan.dx} * (frames - 1)) / 2;
  const int64_t y0 = (int64_t{tile.height} - height - int64_t{pan.dy} * (frames - 1)) / 2;
  Clip c{.photo = name, .pan = pan, .shape = shape, .sigma = sigma, .clean = {}, .noisy = {}};
  const auto luma =
      quality::pan_luma(tile, width, height, frames, uint32_t(x0), uint32_t(y0), pan.dx, pan.dy);
  if (chroma) {
    auto uv = quality::pan_chroma(tile, width, height, frames, uint32_t(x0), uint32_t(y0), pan.dx,
                                  pan.dy);
    c.clean.planes = {uv.u, uv.v};
  } else {
    c.clean.planes = {luma};
  }
  uint32_t seed = 7;
  for (const auto& p : c.clean.planes) {
    c.noisy.planes.push_back(shape == Shape::Uniform
                                 ? quality::add_noise(p, sigma, seed)
                                 : quality::add_brightness_noise(p, sigma, seed, &luma));
    seed += 1;
  }
  return c;
}

struct Config {
  std::string name;
  std::function<void(core::Nl4dOptions&)> change;
};

void print_map_part(const std::vector<Clip>& clips, bool per_frame) {
  std::printf(
      "\n== what the analysis makes of each frame (luma, default preset; counts are means over "
      "the frames with a level reading)\n");
  std::printf(
      "%-8s %-4s %-5s %5s | %9s %-9s %6s %5s %5s %6s %4s %4s %4s | %5s %5s %5s | %4s "
      "%9s %14s\n",
      "photo", "pan", "noise", "sigma", "curves", "stop", "blocks", "moved", "quiet", "sample",
      "dark", "brt", "pop", "flat", "meas", "none", "mode", "curve", "factor");
  for (const Clip& c : clips) {
    std::vector<FrameFigures> frames;
    auto got =
        denoise(lumivex::test::base_nl4d_options(), StreamKind::Luma, c.noisy,
                [&](core::streams::nl4d::Nl4dDenoiser& d) { frames.push_back(figures_of(d)); });
    if (!got) return;
    char pan[16];
    std::snprintf(pan, sizeof pan, "%d,%d", c.pan.dx, c.pan.dy);
    const auto line = [&](const char* photo, const std::string& curves, const char* stop,
                          const FrameFigures& f, double n) {
      std::printf(
          "%-8s %-4s %-5s %5.0f | %9s %-9s %6.1f %5.1f %5.1f %6.1f %4.1f %4.1f %4.1f | %5.0f %5.0f "
          "%5.0f | %4u %4.2f-%4.2f %4.2f-%4.2f-%4.2f\n",
          photo, pan, shape_name(c.shape), c.sigma, curves.c_str(), stop, f.report.blocks / n,
          f.report.moved / n, f.report.quiet / n, f.report.samples / n, f.report.dark / n,
          f.report.bright / n, f.report.populated / n, f.flat / n, f.measured / n, f.no_data / n,
          static_cast<unsigned>(f.mode), f.curve_min, f.curve_max, f.factor_min, f.factor_mean,
          f.factor_max);
    };
    std::map<noise::CurveStop, int> stops;
    FrameFigures sum;
    int read = 0, built = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const FrameFigures& f = frames[i];
      stops[f.report.stop] += 1;
      if (per_frame) {
        char label[32];
        std::snprintf(label, sizeof label, "  f%zu", i);
        line(label, f.curve_valid ? "yes" : "no", stop_name(f.report.stop), f, 1.0);
      }
      if (f.report.stop == noise::CurveStop::kNoReading) continue;
      read += 1;
      built += f.report.stop == noise::CurveStop::kBuilt;
      sum.report.blocks += f.report.blocks;
      sum.report.moved += f.report.moved;
      sum.report.quiet += f.report.quiet;
      sum.report.samples += f.report.samples;
      sum.report.dark += f.report.dark;
      sum.report.bright += f.report.bright;
      sum.report.populated += f.report.populated;
      sum.flat += f.flat;
      sum.measured += f.measured;
      sum.no_data += f.no_data;
    }
    // The last frame's factors stand for the clip's; the stop rule is the
    // most frequent.
    noise::CurveStop common = noise::CurveStop::kNoReading;
    int most = -1;
    for (auto [s, n] : stops) {
      if (n > most) most = n, common = s;
    }
    const FrameFigures& last = frames.empty() ? sum : frames.back();
    sum.mode = last.mode;
    sum.curve_min = last.curve_min, sum.curve_max = last.curve_max;
    sum.factor_min = last.factor_min, sum.factor_mean = last.factor_mean;
    sum.factor_max = last.factor_max;
    const std::string curves = std::to_string(built) + "/" + std::to_string(frames.size());
    line(c.photo.c_str(), curves, stop_name(common), sum, std::max(read, 1));
  }
  std::printf(
      "(curves: frames whose pair built a curve; stop: the most frequent outcome; blocks: blocks "
      "the reading accepted; moved, quiet: their quadrants kept out as moved apart from their "
      "block and by the sigma floor; sample: quadrants kept; dark, brt: samples kept out of the "
      "bins; pop: bins of 32 "
      "samples; flat, meas, none: cells per class; mode, curve, factor: the last pass's map mode, "
      "curve range and effective luma factor min-mean-max over measured cells)\n");
}

void print_gains(const std::vector<Clip>& clips, const std::vector<Config>& configs,
                 StreamKind kind, const char* what) {
  std::printf("\n== %s PSNR gain in dB against the noisy clip\n%-8s %-4s %-5s %5s %7s", what,
              "photo", "pan", "noise", "sigma", "noisy");
  for (const Config& c : configs) std::printf(" %9s", c.name.c_str());
  std::printf("\n");
  std::map<std::string, double> cpu, pushed;
  std::map<std::string, std::map<std::string, std::vector<double>>> gains;  // config, photo
  for (const Clip& clip : clips) {
    char pan[16];
    std::snprintf(pan, sizeof pan, "%d,%d", clip.pan.dx, clip.pan.dy);
    const double before = clip_psnr(clip.clean, clip.noisy);
    std::printf("%-8s %-4s %-5s %5.0f %7.2f", clip.photo.c_str(), pan, shape_name(clip.shape),
                clip.sigma, before);
    for (const Config& c : configs) {
      core::Nl4dOptions o = lumivex::test::base_nl4d_options();
      c.change(o);
      const double t0 = cpu_seconds();
      auto got = denoise(o, kind, clip.noisy, nullptr);
      if (!got) return;
      cpu[c.name] += cpu_seconds() - t0;
      pushed[c.name] += double(clip.noisy.frames());
      const double gain = clip_psnr(clip.clean, *got) - before;
      gains[c.name][clip.photo].push_back(gain);
      gains[c.name]["all"].push_back(gain);
      std::printf(" %+9.2f", gain);
      // Chroma: U and V apart, since the flat cells come from U alone.
      for (int p = 0; kind == StreamKind::Chroma && p < 2; ++p) {
        std::printf("%s%+.2f", p == 0 ? " (" : "/",
                    clip_psnr(clip.clean, *got, p) - clip_psnr(clip.clean, clip.noisy, p));
      }
      if (kind == StreamKind::Chroma) std::printf(")");
    }
    std::printf("\n");
  }
  std::printf("mean per photograph\n");
  std::vector<std::string> photos;
  for (const Clip& clip : clips) {
    if (std::find(photos.begin(), photos.end(), clip.photo) == photos.end()) {
      photos.push_back(clip.photo);
    }
  }
  photos.push_back("all");
  for (const std::string& p : photos) {
    std::printf("%-8s %26s", p.c_str(), "");
    for (const Config& c : configs) {
      const auto& g = gains[c.name][p];
      double s = 0;
      for (double v : g) s += v;
      std::printf(" %+9.2f", s / double(std::max<size_t>(g.size(), 1)));
    }
    std::printf("\n");
  }
  std::printf("%-8s %26s", "fps/cpu", "");
  for (const Config& c : configs) std::printf(" %9.2f", pushed[c.name] / cpu[c.name]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t width = 320, height = 180, frames = 12;
  std::vector<std::string> photos, parts;
  std::vector<double> sigmas;
  bool per_frame = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--per-frame") {
      per_frame = true;
      continue;
    }
    if (a == "--size") std::sscanf(v, "%ux%u", &width, &height);
    if (a == "--frames") frames = static_cast<uint32_t>(std::atoi(v));
    if (a == "--photo") photos.push_back(v);
    if (a == "--sigma") sigmas.push_back(std::atof(v));
    if (a == "--part") parts.push_back(v);
    ++i;
  }
  if (photos.empty()) photos = {"kodim01", "kodim05", "kodim13", "kodim20", "kodim23"};
  if (sigmas.empty()) sigmas = {5, 10, 20};
  if (parts.empty()) parts = {"map", "gains", "chroma"};
  const auto wants = [&](const char* p) {
    return std::find(parts.begin(), parts.end(), p) != parts.end();
  };
  setvbuf(stdout, nullptr, _IOLBF, 0);
  core::install_compilation_cache_once();
  std::printf("%ux%u, %u frames, NL4D radius 2 on the CPU adapter\n", width, height, frames);

  const Pan pans[] = {{.dx = 0, .dy = 0}, {.dx = 2, .dy = 1}};
  const Shape shapes[] = {Shape::Uniform, Shape::Brightness};
  std::vector<Clip> luma, chroma;
  for (const std::string& name : photos) {
    const auto photo = quality::load_kodak(name + ".ppm");
    if (!photo) {
      std::printf("no photograph %s.ppm in the test data (LUMIVEX_TEST_DATA names its folder)\n",
                  name.c_str());
      return 1;
    }
    const quality::Photo tile = quality::mirrored(*photo);
    for (Pan pan : pans) {
      for (Shape shape : shapes) {
        for (double sigma : sigmas) {
          if (wants("map") || wants("gains")) {
            luma.push_back(make_clip(tile, name, pan, shape, sigma, width, height, frames, false));
          }
          if (wants("chroma")) {
            chroma.push_back(make_clip(tile, name, pan, shape, sigma, width, height, frames, true));
          }
        }
      }
    }
  }
  if (wants("map")) print_map_part(luma, per_frame);
  if (wants("gains")) {
    const std::vector<Config> configs = {
        {.name = "default", .change = [](auto&) {}},
        {.name = "curve",
         .change =
             [](auto& o) {
               o.flat_boost = 1.0f;
               o.shadow_soften = 1.0f;
             }},
        {.name = "flat",
         .change =
             [](auto& o) {
               o.shadow_soften = 1.0f;
               o.flat_texture_cut = 1.0f;
             }},
        {.name = "shadow",
         .change =
             [](auto& o) {
               o.flat_boost = 1.0f;
               o.flat_texture_cut = 1.0f;
             }},
        {.name = "flat+cut", .change = [](auto& o) { o.shadow_soften = 1.0f; }},
        {.name = "map=0", .change = [](auto& o) { o.noise_map = false; }},
    };
    print_gains(luma, configs, StreamKind::Luma, "luma");
  }
  if (wants("chroma")) {
    const std::vector<Config> configs = {
        {.name = "default", .change = [](auto&) {}},
        {.name = "map=0", .change = [](auto& o) { o.noise_map = false; }},
    };
    print_gains(chroma, configs, StreamKind::Chroma, "chroma (U and V at full size)");
  }
  return 0;
}
