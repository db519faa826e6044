// NLMeans beside the OpenCL NL-means peer, photograph by photograph, through
// the real core: for each photograph of data/ (mirrored, so a window of any
// size meets real texture), panned by (2, 1) pixels a frame and still at the
// pan's middle frame, with
// Gaussian noise of sigma 5, 10 and 20 from a fixed seed, at temporal radius 0,
// 1 and 2 (search radius 2, patch radius 4, luma), each call at the best
// strength of its sweep. Prints, per clip, the luma PSNR gain over every
// frame ("clip"), over the middle frames (those whose window of radius 2 lies
// inside the clip) and over the first and last frames ("ends"), each call's
// best of each of the three, and the strength that gave the clip's best;
// then the fast variant less the peer. Prints figures; asserts nothing. Run
// through bench/side_by_side/run-table, which fetches the pinned peers first.
//
//   nlm_peer_table_bench [--size WxH] [--frames N] [--photo NAME ...]
//                        [--sigma S ...] [--radius R ...] [--motion static|pan ...]
//                        [--pan DX,DY]
//                        [--calls fast,peer,hq,hq-best,mc,mc-best]
//                        [--lmx 'k=v ...' ...] [--fast-sweep M,M,...]
//                        [--peer-sweep M,...] [--hq-sweep M,...]
//                        [--in-flight N] [--plugin PATH]
//                        [--before PATH]
//
// Calls (every one on luma, search radius 2, patch radius 4):
//   fast      variant="fast", strength swept (multiples of sigma);
//   peer      KNLMeansCL d=r a=2 s=4, h swept (multiples of sigma);
//   hq        the hq variant as a script calls it (strength from its tables,
//             the noise measured);
//   hq-best   the hq variant, its strength multiplier swept;
//   mc        the hq call with motion_compensation=1;
//   mc-best   the same, its strength multiplier swept;
//   --lmx     an NLMeans call with these arguments besides the radius.
// With --planes, instead: NLMeans and NL4D as a script calls them without
// arguments, on YUV 4:2:0 clips of the photographs (noise in every plane),
// the gain of every plane.
// With --before, every lumivex call runs again on the older build.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clip.hpp"
#include "contenders.hpp"
#include "host.hpp"
#include "measure.hpp"
#include "opencl_version.hpp"
#include "quality/photo_clip.hpp"
#include "synth.hpp"

namespace {

using namespace lumivex::bench::side_by_side;
using lmx_denoise::Clip;
using lmx_denoise::Host;

constexpr int kSearchRadius = 2;
constexpr int kPatchRadius = 4;
// Where the window starts on the mirrored photographs (1000 x 1000).
constexpr uint32_t kX0 = 120, kY0 = 200;
constexpr uint32_t kSeed = 11;

struct Motion {
  const char* name;
  int dx, dy;
};

struct Options {
  uint32_t width = 640, height = 360, frames = 16;
  std::vector<std::string> photos = {"kodim01", "kodim05", "kodim13", "kodim20", "kodim23"};
  std::vector<double> sigmas = {5, 10, 20};
  std::vector<int> radii = {0, 1, 2};
  std::vector<std::string> motions = {"static", "pan"};
  int pan_x = 2, pan_y = 1;  // the pan's pixels a frame
  std::vector<std::string> calls = {"fast", "peer"};
  // More NLMeans calls, each its own key=value arguments (luma, radius r).
  std::vector<std::string> extra;
  // Instead of the table: the calls as a script makes them without
  // arguments, on YUV 4:2:0 clips of the photographs, every plane.
  bool planes = false;
  // The strength sweeps, as multiples of sigma (the hq multipliers are
  // multiples of the measured level already).
  std::vector<double> fast_sweep = {0.55, 0.7, 0.85, 1.0, 1.15, 1.3, 1.5};
  std::vector<double> peer_sweep = {0.4, 0.55, 0.7, 0.85, 1.0, 1.2};
  std::vector<double> hq_sweep = {0.25, 0.35, 0.45, 0.6, 0.8, 1.0, 1.25};
  int in_flight = 4;
  std::string plugin = LMX_SIDE_BY_SIDE_PLUGIN;
  std::string before;
  std::string peers = LMX_SIDE_BY_SIDE_PEERS;
  Paths paths{.core_library = LMX_SIDE_BY_SIDE_CORE_LIBRARY, .plugin = LMX_SIDE_BY_SIDE_PLUGIN};
};

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, sep);) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool parse(int argc, char** argv, Options& o) {
  bool photos = false, sigmas = false, radii = false, motions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--planes") {
      o.planes = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--size") {
      if (std::sscanf(v.c_str(), "%ux%u", &o.width, &o.height) != 2) return false;
    } else if (a == "--frames") {
      o.frames = static_cast<uint32_t>(std::atoi(v.c_str()));
    } else if (a == "--photo") {
      if (!photos) o.photos.clear();
      photos = true;
      o.photos.push_back(v);
    } else if (a == "--sigma") {
      if (!sigmas) o.sigmas.clear();
      sigmas = true;
      o.sigmas.push_back(std::atof(v.c_str()));
    } else if (a == "--radius") {
      if (!radii) o.radii.clear();
      radii = true;
      o.radii.push_back(std::atoi(v.c_str()));
    } else if (a == "--motion") {
      if (!motions) o.motions.clear();
      motions = true;
      o.motions.push_back(v);
    } else if (a == "--pan") {
      if (std::sscanf(v.c_str(), "%d,%d", &o.pan_x, &o.pan_y) != 2) return false;
    } else if (a == "--calls") {
      o.calls = split(v, ',');
    } else if (a == "--fast-sweep" || a == "--peer-sweep" || a == "--hq-sweep") {
      std::vector<double>& into =
          a == "--fast-sweep" ? o.fast_sweep : (a == "--peer-sweep" ? o.peer_sweep : o.hq_sweep);
      into.clear();
      for (const std::string& m : split(v, ',')) into.push_back(std::atof(m.c_str()));
      if (into.empty()) return false;
    } else if (a == "--lmx") {
      o.extra.push_back(v);
    } else if (a == "--in-flight") {
      o.in_flight = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--plugin") {
      o.paths.plugin = v;
    } else if (a == "--before") {
      o.before = v;
    } else if (a == "--peers") {
      o.peers = v;
    } else {
      return false;
    }
  }
  return o.frames >= 6;
}

bool wants(const Options& o, const std::string& call) {
  return std::find(o.calls.begin(), o.calls.end(), call) != o.calls.end();
}

// Squared error of each output frame's luma against the clean frame.
std::vector<double> frame_errors(const Clip& clean, const Clip& out) {
  std::vector<double> e;
  for (size_t f = 0; f < clean.frames.size() && f < out.frames.size(); ++f) {
    const auto& a = clean.frames[f][0];
    const auto& b = out.frames[f][0];
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const double d = static_cast<double>(a[i]) - b[i];
      sum += d * d;
    }
    e.push_back(sum / static_cast<double>(a.size()));
  }
  return e;
}

// The gains of one run: over every frame, the middle frames and the ends.
struct Gains {
  double clip = 0, middle = 0, ends = 0;
};

double mean_over(const std::vector<double>& e, const std::vector<size_t>& frames) {
  double sum = 0;
  for (size_t f : frames) sum += e[f];
  return sum / static_cast<double>(frames.size());
}

Gains gains_of(const std::vector<double>& noisy, const std::vector<double>& out) {
  std::vector<size_t> all, middle, ends;
  for (size_t f = 0; f < noisy.size(); ++f) {
    all.push_back(f);
    if (f >= 2 && f + 2 < noisy.size()) middle.push_back(f);
    if (f == 0 || f + 1 == noisy.size()) ends.push_back(f);
  }
  const auto gain = [&](const std::vector<size_t>& frames) {
    return 10.0 * std::log10(mean_over(noisy, frames) / mean_over(out, frames));
  };
  return {.clip = gain(all), .middle = gain(middle), .ends = gain(ends)};
}

struct Clips {
  Clip clean, noisy;
  std::vector<double> noisy_errors;
};

// One call of a filter on the clip in a core of its own.
std::optional<Gains> run(const Options& o, const Contender& c, double value, const Clips& clips) {
  auto host = Host::open(o.paths.core_library, c.lumivex.empty() ? o.paths.plugin : c.lumivex);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return std::nullopt;
  }
  for (const std::string& plugin : c.plugins) {
    if (auto loaded = (*host)->load_plugin(plugin); !loaded) {
      std::fprintf(stderr, "%s: %s\n", plugin.c_str(), loaded.error().c_str());
      return std::nullopt;
    }
  }
  auto source = (*host)->source(clips.noisy);
  auto node = source ? c.build(**host, *source, value) : source;
  if (!node) {
    std::fprintf(stderr, "%s: %s\n", c.name.c_str(), node.error().c_str());
    return std::nullopt;
  }
  auto frames = (*host)->frames(*node, 0, static_cast<int>(clips.noisy.frames.size()), o.in_flight);
  if (!frames) {
    std::fprintf(stderr, "%s: %s\n", c.name.c_str(), frames.error().c_str());
    return std::nullopt;
  }
  const Clip out{.format = clips.noisy.format, .frames = std::move(*frames)};
  return gains_of(clips.noisy_errors, frame_errors(clips.clean, out));
}

// A call's figures: its best of each kind over the sweep, and the setting
// that gave the best clip.
struct Best {
  Gains best;
  Gains at_best_clip;
  double value = 0;
  bool ok = false;
};

// The sweep (multiples of `unit`: sigma, or 1 for a setting that is a
// multiple of the measured level already), refined by the midpoints around
// the best clip; a sweep of one value is a call without a setting to sweep.
Best sweep(const Options& o, const Contender& c, const std::vector<double>& multiples, double unit,
           const Clips& clips) {
  std::map<double, Gains> seen;
  const auto at = [&](double v) {
    if (seen.count(v) != 0) return true;
    auto g = run(o, c, v, clips);
    if (g) seen[v] = *g;
    return g.has_value();
  };
  std::vector<double> values;
  for (double m : multiples) values.push_back(multiples.size() == 1 ? m : m * unit);
  for (double v : values) {
    if (!at(v)) return {};
  }
  const auto best_clip = [&] {
    return std::max_element(
               seen.begin(), seen.end(),
               [](const auto& a, const auto& b) { return a.second.clip < b.second.clip; })
        ->first;
  };
  if (values.size() > 1) {
    const double b = best_clip();
    const auto it = std::find(values.begin(), values.end(), b);
    if (it != values.begin()) at((b + *(it - 1)) / 2);
    if (it + 1 != values.end()) at((b + *(it + 1)) / 2);
  }
  const double value = best_clip();
  Best out{.best = {.clip = -1e9, .middle = -1e9, .ends = -1e9},
           .at_best_clip = seen[value],
           .value = value,
           .ok = true};
  for (const auto& [v, g] : seen) {
    out.best.clip = std::max(out.best.clip, g.clip);
    out.best.middle = std::max(out.best.middle, g.middle);
    out.best.ends = std::max(out.best.ends, g.ends);
  }
  return out;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The hq variant, luma, its strength multiplier at `value` (0: its tables),
// with `more` arguments.
Contender hq_call(int radius, bool motion, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"temporal_radius=" + std::to_string(radius)};
  if (motion) args.push_back("motion_compensation=1");
  for (const auto& a : more) args.push_back(a);
  Contender c;
  c.name = motion ? "hq mc" : "hq";
  c.setting = "strength";
  c.build = [args](Host& host, VSNode* source, double value) {
    std::vector<std::string> kv = {"channel_mode=luma", "accelerators=vulkan"};
    for (const auto& a : args) kv.push_back(a);
    if (value > 0) kv.push_back("strength=" + number(value));
    return host.call("NLMeans", source, kv);
  };
  return c;
}

// Per plane the PSNR gain of each call a script makes without arguments
// (NLMeans and NL4D as they come), on 4:2:0 clips of each photograph with
// noise in every plane, still and panned; a plane that ends below its
// noisy input is marked.
int print_planes(const Options& o) {
  const std::string data = LUMIVEX_TEST_DATA_DIR;
  const char* const calls[] = {"NLMeans", "NL4D"};
  bool below = false;
  for (const std::string& name : o.photos) {
    for (const std::string& motion : o.motions) {
      for (double sigma : o.sigmas) {
        lmx_denoise::SynthOptions so;
        so.image = data + "/kodak/" + name + ".ppm";
        so.width = static_cast<int>(o.width);
        so.height = static_cast<int>(o.height);
        so.frames = static_cast<int>(o.frames);
        so.step_x = motion == "pan" ? o.pan_x : 0;
        so.step_y = motion == "pan" ? o.pan_y : 0;
        so.sigma = sigma;
        auto clip = lmx_denoise::make_synthetic(so);
        if (!clip) {
          std::fprintf(stderr, "%s\n", clip.error().c_str());
          return 1;
        }
        for (const char* function : calls) {
          auto host = Host::open(o.paths.core_library, o.paths.plugin);
          if (!host) {
            std::fprintf(stderr, "%s\n", host.error().c_str());
            return 1;
          }
          auto source = (*host)->source(clip->noisy);
          auto node = source ? (*host)->call(function, *source, {"accelerators=vulkan"}) : source;
          auto frames = node ? (*host)->frames(*node, 0, so.frames, o.in_flight)
                             : std::expected<std::vector<lmx_denoise::Frame>, std::string>(
                                   std::unexpected(node.error()));
          if (!frames) {
            std::printf("%s %s sigma %g %s: %s\n", name.c_str(), motion.c_str(), sigma, function,
                        frames.error().c_str());
            continue;
          }
          const Clip out{.format = clip->noisy.format, .frames = std::move(*frames)};
          std::printf("%-8s %-6s sigma %4g %-8s", name.c_str(), motion.c_str(), sigma, function);
          for (int p = 0; p < 3; ++p) {
            const double gain = lmx_denoise::psnr(clip->clean, out, p, p) -
                                lmx_denoise::psnr(clip->clean, clip->noisy, p, p);
            below = below || gain < 0;
            std::printf("  %c %+6.2f%s", "YUV"[p], gain, gain < 0 ? " (below its input)" : "");
          }
          std::printf("\n");
        }
      }
    }
  }
  std::printf(below ? "some plane ended below its noisy input\n"
                    : "no plane ended below its noisy input\n");
  return 0;
}

struct Row {
  std::string name;
  Best figures;
};

void print_row(const Row& r) {
  if (!r.figures.ok) {
    std::printf("    %-16s failed\n", r.name.c_str());
    return;
  }
  const Best& b = r.figures;
  std::printf(
      "    %-16s %7.3g  clip %+6.2f  middle %+6.2f  ends %+6.2f   (at its best clip: "
      "middle %+6.2f  ends %+6.2f)\n",
      r.name.c_str(), b.value, b.best.clip, b.best.middle, b.best.ends, b.at_best_clip.middle,
      b.at_best_clip.ends);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(
        stderr,
        "usage: nlm_peer_table_bench [--size WxH] [--frames N (6 or more)] [--photo "
        "NAME ...] [--sigma S ...] [--radius R ...] [--motion static|pan ...] "
        "[--pan DX,DY] [--calls fast,peer,hq,hq-best,mc,mc-best] [--lmx 'k=v ...'] [--planes] "
        "[--fast-sweep M,M,...] [--peer-sweep M,...] [--hq-sweep M,...] "
        "[--in-flight N] [--plugin PATH] [--before PATH] [--peers DIR]\n");
    return 2;
  }
  if (o.planes) return print_planes(o);
  const PeerFiles peers = peer_files(o.peers);
  if (wants(o, "peer")) {
    if (!std::filesystem::exists(peers.knlmeanscl) || peers.opencl_loader.empty()) {
      std::fprintf(stderr, "the OpenCL peer is missing in %s; run bench/side_by_side/run-table\n",
                   o.peers.c_str());
      return 1;
    }
    if (auto forwarded = forward_opencl_info(peers.opencl_loader); !forwarded) {
      std::fprintf(stderr, "%s\n", forwarded.error().c_str());
      return 1;
    }
  }
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf(
      "%ux%u, %u frames from (%u, %u) of each mirrored photograph, noise seed %u; search radius "
      "%d, patch radius %d, luma; gains in dB over the noisy input: clip (every frame), middle "
      "(frames 2 .. %u), ends (first and last)\n",
      o.width, o.height, o.frames, kX0, kY0, kSeed, kSearchRadius, kPatchRadius, o.frames - 3);
  for (const std::string& name : o.photos) {
    const auto photo = lumivex::quality::load_kodak(name + ".ppm");
    if (!photo) {
      std::fprintf(stderr, "%s is missing from the test data\n", name.c_str());
      return 1;
    }
    const auto big = lumivex::quality::mirrored(*photo);
    const Motion motions[] = {{"static", 0, 0}, {"pan", o.pan_x, o.pan_y}};
    for (const Motion& motion : motions) {
      if (std::find(o.motions.begin(), o.motions.end(), motion.name) == o.motions.end()) continue;
      // The still clip shows the pan's middle frame, so the two hold the same
      // picture where a filter's middle frames are measured.
      const int still = motion.dx == 0 && motion.dy == 0 ? static_cast<int>(o.frames / 2) : 0;
      const auto clean = lumivex::quality::pan_luma(
          big, o.width, o.height, o.frames, kX0 + static_cast<uint32_t>(still * o.pan_x),
          kY0 + static_cast<uint32_t>(still * o.pan_y), motion.dx, motion.dy);
      for (double sigma : o.sigmas) {
        const auto noisy = lumivex::quality::add_noise(clean, sigma, kSeed);
        Clips clips{.clean = lmx_denoise::luma_only_clip(static_cast<int>(o.width),
                                                         static_cast<int>(o.height), clean.frames),
                    .noisy = lmx_denoise::luma_only_clip(static_cast<int>(o.width),
                                                         static_cast<int>(o.height), noisy.frames),
                    .noisy_errors = {}};
        clips.noisy_errors = frame_errors(clips.clean, clips.noisy);
        for (int radius : o.radii) {
          std::printf("%s %s (%d, %d) sigma %g r%d\n", name.c_str(), motion.name, motion.dx,
                      motion.dy, sigma, radius);
          std::optional<Best> fast, peer;
          // The fast and peer sweeps are multiples of sigma; the hq ones
          // multiply the measured level already (unit 1).
          const auto add = [&](const std::string& label, const Contender& c,
                               const std::vector<double>& values, double unit) {
            const Best built = sweep(o, c, values, unit, clips);
            print_row({label, built});
            if (!o.before.empty() && c.plugins.empty()) {
              Contender older = c;
              older.lumivex = o.before;
              print_row({label + " before", sweep(o, older, values, unit, clips)});
            }
            return built;
          };
          if (wants(o, "fast")) {
            fast = add("fast", lumivex_nlmeans(radius, kSearchRadius, kPatchRadius), o.fast_sweep,
                       sigma);
          }
          if (wants(o, "peer")) {
            peer = add("peer", knlmeanscl(peers, radius, kSearchRadius, kPatchRadius), o.peer_sweep,
                       sigma);
          }
          if (wants(o, "hq")) add("hq", hq_call(radius, false), {0}, 1.0);
          if (wants(o, "hq-best")) add("hq best", hq_call(radius, false), o.hq_sweep, 1.0);
          if (radius > 0 && wants(o, "mc")) add("mc", hq_call(radius, true), {0}, 1.0);
          if (radius > 0 && wants(o, "mc-best"))
            add("mc best", hq_call(radius, true), o.hq_sweep, 1.0);
          for (const std::string& more : o.extra) {
            std::vector<std::string> words;
            std::istringstream in(more);
            for (std::string w; in >> w;) words.push_back(w);
            add(more, hq_call(radius, false, words), {0}, 1.0);
          }
          if (fast && peer && fast->ok && peer->ok) {
            std::printf("    fast - peer      clip %+6.2f  middle %+6.2f  ends %+6.2f\n",
                        fast->best.clip - peer->best.clip, fast->best.middle - peer->best.middle,
                        fast->best.ends - peer->best.ends);
          }
        }
      }
    }
  }
  if (getloadavg(load, 3) == 3)
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
