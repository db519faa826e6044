// What the measured noise level does to the picture: on the photographs of
// data/ at sigma 5, 10 and 20, still and panned by (2, 1) and (7, 3)
// pixels a frame, the true and the read noise level, and the PSNR gain over
// the noisy clip of the default NLMeans call, of its "slow" preset, of NL4D's
// default, and of the default call with `sigma` given at its best value.
// Prints figures; asserts nothing.
//
//   noise_gain_bench [--size WxH] [--frames N] [--photo NAME ...] [--sigma S ...]
//                    [--pan DX,DY ...] [--presets] [--plugin PATH] [--levels-only]
//
// Levels (8-bit units), averaged over the output frames from the third on, of
// an "hq" luma stream of the default call's temporal radius (2) without
// `sigma`: the temporal reading (the level NL-means streams fold in); the same
// with the quadrant fields, as an NL4D stream's services read it; and
// sigma0, the level the default call's strength follows (the larger of the
// spatial frame level and the reading times its correlation factor).
//
// Gains go through the real VapourSynth core and the plug-in (`--plugin` runs
// another build's liblumivex.so), luma only, every frame requested in order.
// "best" is the best of the default call with `sigma` given at 1, 1.25, 1.5,
// 2 and 2.5 times the truth (the strength and the noise floor that level
// gives; below the truth the floor leaves the noise in), and the multiple it
// took. With `--presets`, the gains of every preset of both filters instead.
// With `--strengths`, the gains of NLMeans(strength=k) over a sweep of the
// "hq" multiplier k instead (`--arg key=value`, repeatable, adds arguments to
// the call), the best k, the largest k that still gains, and the gain of
// NLMeans(preset="veryfast", strength=15) beside it: where the "hq" variant's
// multiplier stops making sense, and the figure of the unit mix-up.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "clip.hpp"
#include "host.hpp"
#include "quality/photo_clip.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace {

using lmx_denoise::Clip;
using lmx_denoise::Host;
using lumivex::core::PlaneView;
using Luma = lumivex::quality::LumaClip;

constexpr float kScale = 255.0f;
const double kSweep[] = {1.0, 1.25, 1.5, 2.0, 2.5};
const char* const kPresets[] = {"veryfast", "fast", "base", "slow", "veryslow"};
const double kStrengths[] = {0.25, 0.5, 1, 1.5, 2, 3, 4, 6, 8, 15};

struct Pan {
  int32_t dx, dy;
};

struct Levels {
  double reading = 0, sigma0 = 0;
  int frames = 0, valid = 0;
};

std::optional<Levels> stream_levels(const Luma& noisy, bool quadrant_fields) {
  auto stream = lumivex::bench::make_denoiser(lumivex::bench::noise_reading_params(2), noisy.width,
                                              noisy.height);
  if (!stream) return std::nullopt;
  if (quadrant_fields) {
    if (auto ok = stream->set_luma_fields(true); !ok) {
      std::printf("quadrant fields refused: %s\n", ok.error().chain().c_str());
      return std::nullopt;
    }
  }
  Levels out;
  for (size_t f = 0; f < noisy.frames.size(); ++f) {
    const PlaneView planes[] = {noisy.frames[f]};
    std::optional<lumivex::core::streams::Pending> pending;
    if (!lumivex::bench::push_wire(*stream, planes)) return std::nullopt;
    auto submitted = stream->denoise_submit();
    if (!submitted) {
      std::printf("submit failed: %s\n", submitted.error().chain().c_str());
      return std::nullopt;
    }
    if (*submitted) pending.emplace(std::move(**submitted));
    if (!lumivex::bench::collect(pending)) return std::nullopt;
    // Until the third output the centre's predecessor is a repeat.
    if (f < 4) continue;
    out.frames += 1;
    out.sigma0 += stream->sigma0() * kScale;
    const auto& temporal = stream->noise_model().temporal_estimator.history();
    if (temporal) {
      out.valid += 1;
      out.reading += (*temporal)[0] * kScale;
    }
  }
  if (out.frames > 0) out.sigma0 /= out.frames;
  if (out.valid > 0) out.reading /= out.valid;
  return out;
}

// Luma PSNR of lmx.<filter>(args) against the clean clip; none (said on
// stdout) when the call or a frame fails.
std::optional<double> filtered_psnr(Host& host, const Clip& noisy, const Clip& clean,
                                    const std::string& filter,
                                    const std::vector<std::string>& args) {
  auto source = host.source(noisy);
  if (!source) {
    std::printf("source: %s\n", source.error().c_str());
    return std::nullopt;
  }
  auto node = host.call(filter, *source, args);
  if (!node) {
    std::printf("%s: %s\n", filter.c_str(), node.error().c_str());
    return std::nullopt;
  }
  Clip out;
  out.format = noisy.format;
  for (int n = 0; n < host.info(*node).numFrames; ++n) {
    auto frame = host.frame(*node, n);
    if (!frame) {
      std::printf("%s frame %d: %s\n", filter.c_str(), n, frame.error().c_str());
      return std::nullopt;
    }
    out.frames.push_back(std::move(*frame));
  }
  return lmx_denoise::psnr(clean, out, 0, 0);
}

struct Options {
  uint32_t width = 320, height = 180, frames = 10;
  std::vector<std::string> photos;
  std::vector<double> sigmas;
  std::vector<Pan> pans;
  bool presets = false, levels_only = false, strengths = false;
  std::vector<std::string> args;  // added to the --strengths calls
  std::string plugin = LMX_BENCH_PLUGIN;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--presets") o.presets = true;
    if (a == "--strengths") o.strengths = true;
    if (a == "--arg") o.args.push_back(value), ++i;
    if (a == "--levels-only") o.levels_only = true;
    if (a == "--size") std::sscanf(value, "%ux%u", &o.width, &o.height), ++i;
    if (a == "--frames") o.frames = static_cast<uint32_t>(std::atoi(value)), ++i;
    if (a == "--photo") o.photos.push_back(value), ++i;
    if (a == "--sigma") o.sigmas.push_back(std::atof(value)), ++i;
    if (a == "--plugin") o.plugin = value, ++i;
    if (a == "--pan") {
      Pan p{};
      std::sscanf(value, "%d,%d", &p.dx, &p.dy);
      o.pans.push_back(p);
      ++i;
    }
  }
  if (o.photos.empty()) o.photos = {"kodim01", "kodim05", "kodim13", "kodim20", "kodim23"};
  if (o.sigmas.empty()) o.sigmas = {5, 10, 20};
  if (o.pans.empty()) o.pans = {{.dx = 0, .dy = 0}, {.dx = 2, .dy = 1}, {.dx = 7, .dy = 3}};
  return o;
}

// One photograph, pan and sigma: a line of levels and gains.
bool run_case(const Options& o, Host* host, const std::string& name, const Luma& clean_luma,
              const Pan& pan, double sigma) {
  const Luma noisy_luma = lumivex::quality::add_noise(clean_luma, sigma, 1);
  const auto nlm = stream_levels(noisy_luma, false);
  const auto nl4d = stream_levels(noisy_luma, true);
  if (!nlm || !nl4d) return false;
  std::printf("%-8s %2d,%-2d %5.0f | %6.2f %6.2f %6.2f", name.c_str(), pan.dx, pan.dy, sigma,
              nlm->reading, nl4d->reading, nlm->sigma0);
  if (host == nullptr) {
    std::printf("\n");
    return true;
  }
  const int w = static_cast<int>(clean_luma.width), h = static_cast<int>(clean_luma.height);
  const Clip clean = lmx_denoise::luma_only_clip(w, h, clean_luma.frames);
  const Clip noisy = lmx_denoise::luma_only_clip(w, h, noisy_luma.frames);
  const double before = lmx_denoise::psnr(clean, noisy, 0, 0);
  const auto gain = [&](const std::string& filter, std::vector<std::string> args) {
    args.insert(args.begin(), "channel_mode=luma");
    const auto got = filtered_psnr(*host, noisy, clean, filter, args);
    return got ? std::optional<double>(*got - before) : std::nullopt;
  };
  if (o.strengths) {
    double best = -1e9, best_k = 0, largest_gaining = 0;
    for (double k : kStrengths) {
      std::vector<std::string> args = o.args;
      args.push_back("strength=" + std::to_string(k));
      const auto got = gain("NLMeans", args);
      if (!got) return false;
      std::printf(" %+6.2f", *got);
      if (*got > best) best = *got, best_k = k;
      if (*got > 0) largest_gaining = k;
    }
    const auto fast = gain("NLMeans", {"preset=veryfast", "strength=15"});
    if (!fast) return false;
    std::printf(" | %5.2f %5.2f | %+6.2f\n", best_k, largest_gaining, *fast);
    return true;
  }
  if (o.presets) {
    for (const char* filter : {"NLMeans", "NL4D"}) {
      std::printf(" |");
      for (const char* preset : kPresets) {
        const auto got = gain(filter, {std::string("preset=") + preset});
        if (!got) return false;
        std::printf(" %+6.2f", *got);
      }
    }
    std::printf("\n");
    return true;
  }
  const auto base = gain("NLMeans", {});
  const auto slow = gain("NLMeans", {"preset=slow"});
  const auto nl4d_base = gain("NL4D", {});
  if (!base || !slow || !nl4d_base) return false;
  double best = -1e9, best_k = 0;
  for (double k : kSweep) {
    const auto got = gain("NLMeans", {"sigma=" + std::to_string(k * sigma / 255.0)});
    if (!got) return false;
    if (*got > best) best = *got, best_k = k;
  }
  std::printf(" | %+6.2f %+6.2f %+6.2f %+6.2f %4.2f\n", *base, *slow, *nl4d_base, best, best_k);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::optional<std::unique_ptr<Host>> host;
  if (!o.levels_only) {
    auto opened = Host::open(LMX_BENCH_CORE_LIBRARY, o.plugin);
    if (!opened) {
      std::printf("no host: %s\n", opened.error().c_str());
      return 1;
    }
    host.emplace(std::move(*opened));
  }
  std::printf("%ux%u luma, %u frames; levels in 8-bit units, gains in dB over the noisy clip\n",
              o.width, o.height, o.frames);
  std::printf("%-8s %5s %5s | %6s %6s %6s | %s\n", "photo", "pan", "sigma", "nlm", "nl4d", "sigma0",
              o.strengths ? "NLMeans(strength=0.25 .. 15) | best k, largest gaining k | "
                            "veryfast strength=15"
              : o.presets ? "NLMeans veryfast .. veryslow | NL4D veryfast .. veryslow"
                          : "  base   slow   NL4D   best    x");
  for (const std::string& name : o.photos) {
    const auto photo = lumivex::quality::load_kodak(name + ".ppm");
    if (!photo) {
      std::printf("no photograph %s.ppm in the test data\n", name.c_str());
      return 1;
    }
    const auto wide = lumivex::quality::mirrored(*photo);
    for (const Pan& pan : o.pans) {
      const Luma clean =
          lumivex::quality::pan_luma(wide, o.width, o.height, o.frames, 100, 80, pan.dx, pan.dy);
      for (double sigma : o.sigmas) {
        if (!run_case(o, host ? host->get() : nullptr, name, clean, pan, sigma)) return 1;
      }
    }
  }
  if (o.strengths) {
    std::printf(
        "(nlm, nl4d, sigma0: as without --strengths; then the gains of NLMeans(strength=k) with "
        "the --arg arguments, the best k and the largest k that still gains, and the gain of "
        "NLMeans(preset=\"veryfast\", strength=15))\n");
    return 0;
  }
  std::printf(
      "(nlm: the temporal reading of an NL-means stream; nl4d: the same with the quadrant "
      "fields, as NL4D's services read it; sigma0: the level the default call's strength "
      "follows; base, slow, NL4D: gains of NLMeans(), NLMeans(preset=\"slow\") and NL4D(); "
      "best, x: the best gain of NLMeans(sigma=x times the truth); with --presets the gain of "
      "each preset)\n");
  return 0;
}
