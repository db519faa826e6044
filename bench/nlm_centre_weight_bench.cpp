// What the centre pixel's own weight does to NL-means quality, on windows
// of the photographs of data/ (static, and panned 2, 1 pixels a frame) with
// Gaussian noise of sigma 5, 10 and 20, spatially and at temporal radius 1
// and 2, search radius 2, patch radius 4, luma. Prints figures; asserts
// nothing.
//
//   nlm_centre_weight_bench [--size WxH] [--frames N] [--photo NAME ...]
//                           [--sigma S ...] [--radius R ...] [--threads N]
//                           [--model-only | --device-only]
//                           [--plugin PATH] [--before PATH]
//
// Model: a float model of the fast call (centre_weight_model.hpp) filters the
// middle frame of each clip under each rule for the centre pixel's weight
//   visit     the centre frame's zero offset visited with weight 1, then the
//             self weight from the largest weight, which that visit lifts to
//             1 (the centre weighs 2);
//   floor F   no visit; the self weight is the largest weight of the other
//             candidates, that largest weight starting at F (floor 0: a
//             pixel whose neighbours all underflow has no weight of its own);
// and prints, per clip and rule, the best PSNR gain of a strength sweep (the
// strength that gave it) and whether the most textured quarter of the frame
// ended further from the clean image than the noisy input at any strength up
// to that best ("T"); then, per rule, how its best gains compare with the
// visit's, spatially and temporally.
//
// Device: the same clips through the real VapourSynth core and the plug-in
// (`--plugin`, default the built one; with `--before`, an older build's
// beside it, each call on both), the gain over every frame (and, for the
// fast call, over the middle frame, which the model filters) of
//   fast      variant=fast at the best strength of a sweep (with the
//             midpoints around the best);
//   default   the hq call as a script makes it with that temporal radius
//             (strength from the hq tables, noise measured);
//   mc/pilot  the hq call with motion_compensation=1 (temporal radii), or
//             with prefilter="nlm" (spatially).
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "centre_weight_model.hpp"
#include "clip.hpp"
#include "host.hpp"
#include "quality/photo_clip.hpp"

namespace {

using lumivex::bench::CentreRule;
using lumivex::bench::CentreWeightModel;
using lumivex::quality::LumaClip;

constexpr uint32_t kSearchRadius = 2;
constexpr uint32_t kPatchRadius = 4;
// Where the window starts on the 500x500 photographs.
constexpr uint32_t kX0 = 60, kY0 = 100;

const CentreRule kRules[] = {
    {.visit = true, .floor = 0.0f},         {.visit = false, .floor = 0.0f},
    {.visit = false, .floor = FLT_EPSILON}, {.visit = false, .floor = 0.1f},
    {.visit = false, .floor = 0.3f},        {.visit = false, .floor = 0.5f},
    {.visit = false, .floor = 1.0f},
};
constexpr size_t kRuleCount = std::size(kRules);

// Strength sweeps as multiples of sigma: the model's, and the device's
// shorter one (refined around its best).
const float kModelSweep[] = {0.4f, 0.5f,  0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f,
                             1.2f, 1.35f, 1.5f, 1.7f, 1.9f, 2.2f, 2.6f, 3.0f};
const double kDeviceSweep[] = {0.6, 0.8, 1.0, 1.2, 1.45, 1.7, 2.0};

struct Motion {
  const char* name;
  int dx, dy;
};
const Motion kMotions[] = {{"static", 0, 0}, {"pan", 2, 1}};

struct Options {
  uint32_t width = 320, height = 180, frames = 7;
  std::vector<std::string> photos = {"kodim01", "kodim05", "kodim13", "kodim20", "kodim23"};
  std::vector<double> sigmas = {5, 10, 20};
  std::vector<uint32_t> radii = {0, 1, 2};
  unsigned threads = 3;
  bool model = true, device = true;
  std::string plugin = LMX_BENCH_PLUGIN;
  std::string before;
};

bool parse(int argc, char** argv, Options& o) {
  bool photos_given = false, sigmas_given = false, radii_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--model-only") {
      o.device = false;
      continue;
    }
    if (a == "--device-only") {
      o.model = false;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--size") {
      if (std::sscanf(v, "%ux%u", &o.width, &o.height) != 2) return false;
    } else if (a == "--frames") {
      o.frames = static_cast<uint32_t>(std::atoi(v));
    } else if (a == "--photo") {
      if (!photos_given) o.photos.clear();
      photos_given = true;
      o.photos.push_back(v);
    } else if (a == "--sigma") {
      if (!sigmas_given) o.sigmas.clear();
      sigmas_given = true;
      o.sigmas.push_back(std::atof(v));
    } else if (a == "--radius") {
      if (!radii_given) o.radii.clear();
      radii_given = true;
      o.radii.push_back(static_cast<uint32_t>(std::atoi(v)));
    } else if (a == "--threads") {
      o.threads = static_cast<unsigned>(std::max(1, std::atoi(v)));
    } else if (a == "--plugin") {
      o.plugin = v;
    } else if (a == "--before") {
      o.before = v;
    } else {
      return false;
    }
  }
  return o.frames >= 5;
}

struct Case {
  std::string photo;
  double sigma;
  Motion motion;
  uint32_t radius;
  const LumaClip* clean;
  const LumaClip* noisy;
  std::vector<uint32_t> textured;  // the middle frame's most textured quarter
};

struct ModelFigure {
  double gain = -1e9;
  float strength = 0;
  bool texture_worse = false;  // at some strength up to the best
};

// The best of a rule's sweep on the model of one clip.
ModelFigure model_best(const Case& c, const CentreWeightModel& model, const CentreRule& rule,
                       uint32_t middle) {
  const auto& clean = c.clean->frames[middle];
  const auto& noisy = c.noisy->frames[middle];
  const double noisy_psnr = lumivex::quality::psnr(noisy, clean);
  const double noisy_error = lumivex::quality::rmse_over(noisy, clean, c.textured);
  std::vector<double> gains, errors;
  for (float m : kModelSweep) {
    const auto out = model.filter(m * static_cast<float>(c.sigma), rule);
    gains.push_back(lumivex::quality::psnr(out, clean) - noisy_psnr);
    errors.push_back(lumivex::quality::rmse_over(out, clean, c.textured));
  }
  const size_t best =
      static_cast<size_t>(std::max_element(gains.begin(), gains.end()) - gains.begin());
  ModelFigure f{.gain = gains[best], .strength = kModelSweep[best] * static_cast<float>(c.sigma)};
  for (size_t i = 0; i <= best; ++i) f.texture_worse |= errors[i] > noisy_error;
  return f;
}

// Every rule's best on one clip, the rules shared among `threads` threads.
std::vector<ModelFigure> model_figures(const Case& c, uint32_t middle, unsigned threads,
                                       const Options& o) {
  const CentreWeightModel model(c.noisy->frames, o.width, o.height, middle, c.radius, kSearchRadius,
                                kPatchRadius);
  std::vector<ModelFigure> figures(kRuleCount);
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < kRuleCount; i = next++) {
        figures[i] = model_best(c, model, kRules[i], middle);
      }
    });
  }
  for (auto& t : pool) t.join();
  return figures;
}

// Per rule: its best gains less the visit's, spatially and temporally.
struct Summary {
  double worst[2] = {1e9, 1e9}, sum[2] = {0, 0};
  int count[2] = {0, 0};
  int texture_worse = 0;
};

void print_summary(const std::vector<Summary>& summaries) {
  std::printf("\nmodel, each rule's best gain less the visit's (dB): worst, mean\n");
  std::printf("%-14s %16s %16s  %s\n", "rule", "spatial", "temporal", "texture worse than noise");
  for (size_t i = 0; i < kRuleCount; ++i) {
    const Summary& s = summaries[i];
    std::printf("%-14s", kRules[i].name().c_str());
    for (int k = 0; k < 2; ++k) {
      if (s.count[k] == 0) {
        std::printf(" %16s", "-");
      } else {
        std::printf("   %+6.2f  %+6.2f", s.worst[k], s.sum[k] / s.count[k]);
      }
    }
    std::printf("  %d clips\n", s.texture_worse);
  }
}

// ---- through the core ------------------------------------------------------

struct Call {
  std::string name;
  std::vector<std::string> args;
  bool sweep = false;  // the fast call: strength swept
};

std::vector<Call> calls_of(uint32_t radius) {
  const std::string r = "temporal_radius=" + std::to_string(radius);
  const std::string radii[] = {"search_radius=" + std::to_string(kSearchRadius),
                               "patch_radius=" + std::to_string(kPatchRadius)};
  std::vector<Call> calls;
  calls.push_back({.name = "fast", .args = {"variant=fast", r, radii[0], radii[1]}, .sweep = true});
  calls.push_back({.name = "default", .args = {r}});
  if (radius == 0) {
    calls.push_back({.name = "pilot", .args = {r, "prefilter=nlm"}});
  } else {
    calls.push_back({.name = "mc", .args = {r, "motion_compensation=1"}});
  }
  return calls;
}

struct Gain {
  double clip = 0;    // over every frame
  double middle = 0;  // over the middle frame, the one the model filters
};

struct DeviceFigure {
  Gain gain;
  double strength = 0;  // the fast call's best
  bool ok = false;
};

double luma_psnr(const lmx_denoise::Clip& a, const lmx_denoise::Clip& b, size_t frame) {
  const lmx_denoise::Clip one_a{.format = a.format, .frames = {a.frames[frame]}};
  const lmx_denoise::Clip one_b{.format = b.format, .frames = {b.frames[frame]}};
  return lmx_denoise::psnr(one_a, one_b, 0, 0);
}

std::optional<Gain> device_gain(lmx_denoise::Host& host, const lmx_denoise::Clip& clean,
                                const lmx_denoise::Clip& noisy, std::vector<std::string> args) {
  args.push_back("channel_mode=luma");
  args.push_back("accelerators=vulkan");
  auto source = host.source(noisy);
  auto node = source ? host.call("NLMeans", *source, args) : source;
  if (!node) {
    std::fprintf(stderr, "NLMeans: %s\n", node.error().c_str());
    return std::nullopt;
  }
  auto frames = host.frames(*node, 0, static_cast<int>(noisy.frames.size()), 2);
  if (!frames) {
    std::fprintf(stderr, "NLMeans: %s\n", frames.error().c_str());
    return std::nullopt;
  }
  const lmx_denoise::Clip out{.format = noisy.format, .frames = std::move(*frames)};
  const size_t middle = noisy.frames.size() / 2;
  return Gain{.clip = lmx_denoise::psnr(clean, out, 0, 0) - lmx_denoise::psnr(clean, noisy, 0, 0),
              .middle = luma_psnr(clean, out, middle) - luma_psnr(clean, noisy, middle)};
}

DeviceFigure device_figure(lmx_denoise::Host& host, const Call& call, double sigma,
                           const lmx_denoise::Clip& clean, const lmx_denoise::Clip& noisy) {
  if (!call.sweep) {
    const auto g = device_gain(host, clean, noisy, call.args);
    return {.gain = g.value_or(Gain{}), .ok = g.has_value()};
  }
  std::map<double, Gain> seen;  // strength -> gain
  auto run = [&](double strength) {
    if (seen.count(strength) != 0) return true;
    auto args = call.args;
    char text[48];
    std::snprintf(text, sizeof text, "strength=%g", strength);
    args.push_back(text);
    const auto g = device_gain(host, clean, noisy, args);
    if (g) seen[strength] = *g;
    return g.has_value();
  };
  const auto best = [&] {
    return std::max_element(
               seen.begin(), seen.end(),
               [](const auto& a, const auto& b) { return a.second.clip < b.second.clip; })
        ->first;
  };
  std::vector<double> sweep;
  for (double m : kDeviceSweep) sweep.push_back(std::round(m * sigma * 4) / 4);
  for (double s : sweep) {
    if (!run(s)) return {};
  }
  const auto at = std::find(sweep.begin(), sweep.end(), best());
  if (at != sweep.begin()) run((*at + *(at - 1)) / 2);
  if (at + 1 != sweep.end()) run((*at + *(at + 1)) / 2);
  const double b = best();
  return {.gain = seen[b], .strength = b, .ok = true};
}

// Every call of one clip on one plug-in, a core of its own.
std::optional<std::vector<DeviceFigure>> device_figures(const std::string& plugin,
                                                        const std::vector<Call>& calls,
                                                        double sigma,
                                                        const lmx_denoise::Clip& clean,
                                                        const lmx_denoise::Clip& noisy) {
  auto host = lmx_denoise::Host::open(LMX_BENCH_CORE_LIBRARY, plugin);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return std::nullopt;
  }
  std::vector<DeviceFigure> out;
  for (const Call& call : calls) out.push_back(device_figure(**host, call, sigma, clean, noisy));
  return out;
}

void print_device(const std::vector<Call>& calls, const std::vector<DeviceFigure>& now,
                  const std::vector<DeviceFigure>* before) {
  for (size_t i = 0; i < calls.size(); ++i) {
    const DeviceFigure& f = now[i];
    std::printf(" | %-7s", calls[i].name.c_str());
    if (!f.ok) {
      std::printf(" failed");
      continue;
    }
    const auto print = [&](const DeviceFigure& d) {
      std::printf(" %+6.2f", d.gain.clip);
      if (calls[i].sweep) std::printf(" (%5.2f, middle %+5.2f)", d.strength, d.gain.middle);
    };
    print(f);
    if (before != nullptr && (*before)[i].ok) {
      std::printf(" was");
      print((*before)[i]);
      std::printf(" %+5.2f", f.gain.clip - (*before)[i].gain.clip);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: nlm_centre_weight_bench [--size WxH] [--frames N (5 or more)] "
                 "[--photo NAME ...] [--sigma S ...] [--radius R ...] [--threads N] "
                 "[--model-only | --device-only] [--plugin PATH] [--before PATH]\n");
    return 2;
  }
  const uint32_t middle = o.frames / 2;
  std::printf(
      "%ux%u, %u frames (the model filters frame %u), search radius %u, patch radius %u, luma; "
      "gains in dB over the noisy input\n",
      o.width, o.height, o.frames, middle, kSearchRadius, kPatchRadius);
  if (o.model) {
    std::printf("model rules:");
    for (const CentreRule& r : kRules) std::printf(" [%s]", r.name().c_str());
    std::printf("; each: best gain (strength), T when texture ended worse than the noise\n");
  }
  if (o.device) {
    std::printf("device: %s%s%s\n", o.plugin.c_str(),
                o.before.empty() ? "" : ", before: ", o.before.c_str());
  }
  std::vector<Summary> summaries(kRuleCount);
  for (const std::string& name : o.photos) {
    const auto photo = lumivex::quality::load_kodak(name + ".ppm");
    if (!photo) {
      std::printf("%s is missing from the test data\n", name.c_str());
      return 1;
    }
    for (const Motion& motion : kMotions) {
      const LumaClip clean = lumivex::quality::pan_luma(*photo, o.width, o.height, o.frames, kX0,
                                                        kY0, motion.dx, motion.dy);
      const auto textured =
          lumivex::quality::textured_quarter(clean.frames[middle], o.width, o.height);
      for (double sigma : o.sigmas) {
        const LumaClip noisy = lumivex::quality::add_noise(clean, sigma, 11);
        const auto clean_clip = lmx_denoise::luma_only_clip(
            static_cast<int>(o.width), static_cast<int>(o.height), clean.frames);
        const auto noisy_clip = lmx_denoise::luma_only_clip(
            static_cast<int>(o.width), static_cast<int>(o.height), noisy.frames);
        for (uint32_t radius : o.radii) {
          const Case c{.photo = name,
                       .sigma = sigma,
                       .motion = motion,
                       .radius = radius,
                       .clean = &clean,
                       .noisy = &noisy,
                       .textured = textured};
          std::printf("%-8s sigma %2.0f %-6s r%u", name.c_str(), sigma, motion.name, radius);
          if (o.model) {
            const auto figures = model_figures(c, middle, o.threads, o);
            const int k = radius == 0 ? 0 : 1;
            for (size_t i = 0; i < kRuleCount; ++i) {
              const ModelFigure& f = figures[i];
              std::printf(" | %+5.2f (%4.1f)%s", f.gain, f.strength, f.texture_worse ? "T" : " ");
              Summary& s = summaries[i];
              const double d = f.gain - figures[0].gain;
              s.worst[k] = std::min(s.worst[k], d);
              s.sum[k] += d;
              ++s.count[k];
              s.texture_worse += f.texture_worse ? 1 : 0;
            }
          }
          if (o.device) {
            const auto calls = calls_of(radius);
            const auto now = device_figures(o.plugin, calls, sigma, clean_clip, noisy_clip);
            std::optional<std::vector<DeviceFigure>> before;
            if (!o.before.empty()) {
              before = device_figures(o.before, calls, sigma, clean_clip, noisy_clip);
            }
            if (now) print_device(calls, *now, before ? &*before : nullptr);
          }
          std::printf("\n");
        }
      }
    }
  }
  if (o.model) print_summary(summaries);
  return 0;
}
