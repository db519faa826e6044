// Saturated fine detail through the real core: for each scene of
// quality/fine_colour (cells, stripes and strokes a few pixels wide in pure
// colours, filmed as a camera films them), pan, format and noise level, each
// call's PSNR per plane beside its noisy input and beside the same call given
// the true level as `sigma`. A call whose own noise reading takes the texture
// for noise ends below its input, or far below the call given the truth.
// Prints figures; asserts nothing.
//
//   fine_colour_bench [--size WxH] [--frames N] [--scene SUBSTRING ...]
//                     [--pan DX,DY ...] [--format 420-8|422-8|444-8|420-10 ...]
//                     [--sigma S ...] [--call NAME ...] [--shard I/N]
//                     [--photos] [--plugin PATH]
//
// A line per (scene, pan, format, sigma, call): the input's PSNR per plane,
// the call's, the call's with the true `sigma`, and "LOW" where a plane ends
// below its input or "FAR" where it ends more than 1.5 dB below the call
// given the truth. `--photos` runs the photographs of data/ (kodim01, 05, 13,
// 20, 23) panned as well, in place of the scenes. `--shard I/N` runs every
// N-th case from the I-th, so several processes share a table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clip.hpp"
#include "host.hpp"
#include "quality/fine_colour.hpp"
#include "quality/photo_clip.hpp"

namespace {

using lmx_denoise::Clip;
using lmx_denoise::Host;
using lumivex::quality::FineClipSpec;

// The table that `--format` names are looked up in. `ss_w` and `ss_h` are shifts, not divisors: at
// 320x180, "420-8" (1, 1) gives chroma planes of 320 >> 1 by 180 >> 1, 160x90, and "422-8" (1, 0)
// gives 160x180.
struct Format {
  const char* name;
  int ss_w, ss_h, bits;
};
constexpr Format kFormats[] = {
    {"420-8", 1, 1, 8}, {"422-8", 1, 0, 8}, {"444-8", 0, 0, 8}, {"420-10", 1, 1, 10}};

// `name` is what `--call` matches and what the table prints; `filter` and `args` are what goes to
// the host. None of the entries sets `sigma` itself, so the one main appends for the second run is
// the only one given.
struct Call {
  const char* name;
  const char* filter;
  std::vector<std::string> args;
};
// Built once on first use and returned by reference. The order here is the order of the rows
// within a case.
const std::vector<Call>& calls() {
  static const std::vector<Call> all = {
      {"nlm", "NLMeans", {}},
      {"nlm-r0", "NLMeans", {"temporal_radius=0"}},
      {"nlm-r1", "NLMeans", {"temporal_radius=1"}},
      {"nlm-slow", "NLMeans", {"preset=slow"}},
      {"nlm-mc", "NLMeans", {"motion_compensation=1"}},
      {"nl4d", "NL4D", {}},
      {"nl4d-r1", "NL4D", {"temporal_radius=1"}},
      {"nl4d-slow", "NL4D", {"preset=slow"}},
  };
  return all;
}

struct Pan {
  int dx, dy;
};

// An empty `scenes` or `calls` means no filtering. An empty `pans`, `formats` or `sigmas` gets its
// default in parse() instead, because main loops over those three directly and would run nothing.
struct Options {
  int width = 320, height = 180, frames = 6;
  std::vector<std::string> scenes;
  std::vector<Pan> pans;
  std::vector<std::string> formats;
  // Noise levels on the 8-bit scale of 0 to 255 whatever the format's depth; main rescales them
  // for deeper samples and for the filter's argument.
  std::vector<double> sigmas;
  std::vector<std::string> calls;
  int shard = 0, shards = 1;
  bool photos = false;
  std::string plugin = LMX_BENCH_PLUGIN;
};

// A flag that takes a value steps `i` past it with the comma operator, so both the assignment and
// the step belong to the `if`. A flag that comes last reads an empty value, which leaves the
// fields filled by sscanf at their defaults.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--size") std::sscanf(value, "%dx%d", &o.width, &o.height), ++i;
    if (a == "--frames") o.frames = std::atoi(value), ++i;
    if (a == "--scene") o.scenes.push_back(value), ++i;
    if (a == "--format") o.formats.push_back(value), ++i;
    if (a == "--sigma") o.sigmas.push_back(std::atof(value)), ++i;
    if (a == "--call") o.calls.push_back(value), ++i;
    if (a == "--plugin") o.plugin = value, ++i;
    if (a == "--photos") o.photos = true;
    if (a == "--shard") std::sscanf(value, "%d/%d", &o.shard, &o.shards), ++i;
    if (a == "--pan") {
      Pan p{};
      std::sscanf(value, "%d,%d", &p.dx, &p.dy);
      o.pans.push_back(p);
      ++i;
    }
  }
  // The defaults are filled in after the loop so that the first `--pan`, `--format` or `--sigma`
  // replaces the default list rather than adding to it.
  if (o.pans.empty()) o.pans = {{0, 0}, {1, 0}, {0, 1}, {2, 1}, {3, 2}};
  if (o.formats.empty()) o.formats = {"420-8"};
  if (o.sigmas.empty()) o.sigmas = {10};
  return o;
}

// A clip of the format from planes of integer samples.
Clip to_clip(const std::vector<std::vector<std::vector<uint16_t>>>& frames, int width, int height,
             const Format& f) {
  // `frames` is indexed by frame, plane, then sample, the samples running row by row without
  // padding.
  Clip clip;
  clip.format.width = width;
  clip.format.height = height;
  clip.format.bits = f.bits;
  clip.format.ss_w = f.ss_w;
  clip.format.ss_h = f.ss_h;
  for (const auto& planes : frames) {
    lmx_denoise::Frame frame;
    for (const auto& plane : planes) {
      std::vector<uint8_t> bytes;
      for (const uint16_t s : plane) {
        // Low byte first, with a second byte only above 8 bits: a 10-bit sample of 700 (0x2BC)
        // becomes 0xBC, 0x02. The noise loop in main reads and writes samples in this same layout.
        bytes.push_back(static_cast<uint8_t>(s & 0xff));
        if (f.bits > 8) bytes.push_back(static_cast<uint8_t>(s >> 8));
      }
      frame.push_back(std::move(bytes));
    }
    clip.frames.push_back(std::move(frame));
  }
  return clip;
}

struct Planes3 {
  double p[3];
};

// Passing `p` twice limits each figure to one plane, so a loss in chroma cannot hide behind a good
// luma.
Planes3 psnr3(const Clip& a, const Clip& b) {
  Planes3 out{};
  for (int p = 0; p < 3; ++p) out.p[p] = lmx_denoise::psnr(a, b, p, p);
  return out;
}

// Runs one call over the whole clip, with `extra` added after the call's own arguments. A failure
// is printed and gives nullopt, which makes main skip the row and go on with the next call.
std::optional<Clip> run(Host& host, const Clip& noisy, const Call& call,
                        const std::vector<std::string>& extra) {
  auto source = host.source(noisy);
  if (!source) {
    std::printf("source: %s\n", source.error().c_str());
    return std::nullopt;
  }
  std::vector<std::string> args = call.args;
  args.insert(args.end(), extra.begin(), extra.end());
  auto node = host.call(call.filter, *source, args);
  // Released before `node` is checked, so that a refused call gives its source back too. The node
  // below is likewise released before its frames are checked.
  host.release(*source);
  if (!node) {
    std::printf("%s: %s\n", call.name, node.error().c_str());
    return std::nullopt;
  }
  auto frames = host.frames(*node, 0, host.info(*node).numFrames, 4);
  host.release(*node);
  if (!frames) {
    std::printf("%s: %s\n", call.name, frames.error().c_str());
    return std::nullopt;
  }
  Clip out;
  // The output takes the input's format, as the PSNR against the clean clip compares like with
  // like.
  out.format = noisy.format;
  out.frames = std::move(*frames);
  return out;
}

// Scenes match by substring, so "kodim0" picks kodim01 and kodim05. Calls need `exact`, since
// "nlm" is also part of "nlm-r0", "nlm-slow" and others.
bool wanted(const std::vector<std::string>& filters, const std::string& name, bool exact) {
  if (filters.empty()) return true;
  return std::any_of(filters.begin(), filters.end(), [&](const std::string& f) {
    return exact ? name == f : name.find(f) != std::string::npos;
  });
}

// A source of clips, not a clip: `make` is called again for each pan, format and noise level. The
// scenes' version puts the noise in itself, while the photographs' version ignores `sigma` and
// leaves the noise to main.
struct Case {
  std::string name;
  std::function<Clip(double sigma, const Format&, const Pan&)> make;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  // Line buffering makes each row appear as soon as it is measured, even when the output goes to a
  // file or pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  auto opened = Host::open(LMX_BENCH_CORE_LIBRARY, o.plugin);
  if (!opened) {
    std::printf("no host: %s\n", opened.error().c_str());
    return 1;
  }
  // One host serves the whole table; the reference is good for as long as `opened` lives, which is
  // to the end of main.
  Host& host = **opened;

  std::vector<Case> cases;
  if (o.photos) {
    for (const char* name : {"kodim01", "kodim05", "kodim13", "kodim20", "kodim23"}) {
      if (!wanted(o.scenes, name, false)) continue;
      // Photographs are loaded while the list is built, so an absent one ends the program before
      // anything is measured.
      const auto photo = lumivex::quality::load_kodak(std::string(name) + ".ppm");
      if (!photo) {
        std::printf("no photograph %s.ppm in the test data\n", name);
        return 1;
      }
      // The lambda owns its mirrored picture, because `photo` ends with this loop pass. It can
      // hold `o` by reference, as `o` outlives `cases`.
      cases.push_back(
          {name, [wide = lumivex::quality::mirrored(*photo), &o](double sigma, const Format& f,
                                                                 const Pan& pan) {
             const auto luma = lumivex::quality::pan_luma(wide, o.width, o.height, o.frames, 100,
                                                          80, pan.dx, pan.dy);
             const auto chroma = lumivex::quality::pan_chroma(wide, o.width, o.height, o.frames,
                                                              100, 80, pan.dx, pan.dy);
             std::vector<std::vector<std::vector<uint16_t>>> frames;
             for (int n = 0; n < o.frames; ++n) {
               const lumivex::quality::LumaClip* src[3] = {&luma, &chroma.u, &chroma.v};
               std::vector<std::vector<uint16_t>> planes;
               for (int p = 0; p < 3; ++p) {
                 // Luma is never subsampled; the shifts apply to planes 1 and 2 only.
                 const int sw = p == 0 ? 0 : f.ss_w, sh = p == 0 ? 0 : f.ss_h;
                 const int w = o.width >> sw, h = o.height >> sh;
                 std::vector<uint16_t> plane(static_cast<size_t>(w) * h);
                 for (int y = 0; y < h; ++y) {
                   for (int x = 0; x < w; ++x) {
                     // The source planes are all full size with a stride of `o.width`, so chroma
                     // is subsampled by taking the top left sample of each block, without
                     // averaging: in 4:2:0, chroma (3, 2) reads source (6, 4).
                     double v =
                         src[p]->frames[n][static_cast<size_t>(y << sh) * o.width + (x << sw)] /
                         255.0;
                     (void)sigma;
                     // Rescales from 255 to the format's full range: a source value of 128 stays
                     // 128 at 8 bits and becomes 128 / 255 * 1023 = 513.5, rounded to 514, at 10
                     // bits.
                     plane[static_cast<size_t>(y) * w + x] =
                         static_cast<uint16_t>(std::lround(v * ((1 << f.bits) - 1)));
                   }
                 }
                 planes.push_back(std::move(plane));
               }
               frames.push_back(std::move(planes));
             }
             return to_clip(frames, o.width, o.height, f);
           }});
    }
  } else {
    for (const auto& scene : lumivex::quality::fine_scenes()) {
      const std::string name = lumivex::quality::fine_scene_name(scene);
      if (!wanted(o.scenes, name, false)) continue;
      // `scene` is copied because the loop variable is gone by the time the lambda runs. The seed
      // is fixed, so the clean and noisy clips of a case differ only in `sigma`.
      cases.push_back({name, [scene, &o](double sigma, const Format& f, const Pan& pan) {
                         FineClipSpec spec{.scene = scene,
                                           .width = o.width,
                                           .height = o.height,
                                           .frames = o.frames,
                                           .pan_x = pan.dx,
                                           .pan_y = pan.dy,
                                           .ss_w = f.ss_w,
                                           .ss_h = f.ss_h,
                                           .bits = f.bits,
                                           .sigma = sigma,
                                           .seed = 1};
                         std::vector<std::vector<std::vector<uint16_t>>> frames;
                         for (int n = 0; n < o.frames; ++n) {
                           frames.push_back(lumivex::quality::fine_frame(spec, n).planes);
                         }
                         return to_clip(frames, o.width, o.height, f);
                       }});
    }
  }

  std::printf("%dx%d, %d frames; PSNR per plane (Y U V) in dB\n", o.width, o.height, o.frames);
  std::printf("%-26s %5s %6s %3s %-9s | %17s | %17s | %17s | flags\n", "scene", "pan", "format",
              "sig", "call", "input", "call", "call, true sigma");
  int index = 0, low = 0, far = 0, runs = 0;
  for (const Case& c : cases) {
    for (const Pan& pan : o.pans) {
      for (const std::string& fname : o.formats) {
        // Stays null when the name is not in `kFormats`, which ends the program.
        const Format* format = nullptr;
        for (const Format& f : kFormats) {
          if (fname == f.name) format = &f;
        }
        if (format == nullptr) {
          std::printf("unknown format %s\n", fname.c_str());
          return 1;
        }
        for (const double sigma : o.sigmas) {
          if (index++ % o.shards != o.shard) continue;
          const Clip clean = c.make(0.0, *format, pan);
          Clip noisy = clean;
          if (o.photos) {
            // The photographs' noise: the same Gaussian per sample as the
            // scenes', added to the clean clip.
            const double max = (1 << format->bits) - 1;
            // Started afresh for each case, so a case's noise does not depend on which cases ran
            // before it or in which shard. It then runs on through the planes and frames, so they
            // do not repeat one pattern.
            uint64_t state = 1;
            for (auto& frame : noisy.frames) {
              for (auto& plane : frame) {
                const bool wide = format->bits > 8;
                for (size_t i = 0; i < plane.size(); i += wide ? 2 : 1) {
                  // The shift binds tighter than the `|`, so this joins the low byte and the high
                  // byte of a sample.
                  const double s = wide ? (plane[i] | plane[i + 1] << 8) : plane[i];
                  // The unsigned product wraps modulo 2^64, which the generator relies on. Only
                  // the top 53 bits are used below, as many as a double holds exactly.
                  state = state * 6364136223846793005ull + 1442695040888963407ull;
                  // The added 1 keeps `u1` above zero, where the logarithm below would be
                  // infinite.
                  const double u1 = ((state >> 11) + 1.0) / 9007199254740993.0;
                  state = state * 6364136223846793005ull + 1442695040888963407ull;
                  const double u2 = (state >> 11) / 9007199254740992.0;
                  // The Box-Muller transform: two uniform draws make one standard normal value,
                  // and the sine twin is not used.
                  const double g = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
                  // `sigma` is scaled to the depth: 10 at 8 bits is 10 * 1023 / 255 = 40.1 at 10
                  // bits. Without the clamp an 8-bit 250 with 12 added would be stored as 262 &
                  // 0xff = 6, a dark speck in place of white.
                  const long v = std::clamp(std::lround(s + g * sigma * max / 255.0), 0L,
                                            static_cast<long>(max));
                  plane[i] = static_cast<uint8_t>(v & 0xff);
                  if (wide) plane[i + 1] = static_cast<uint8_t>(v >> 8);
                }
              }
            }
          } else {
            noisy = c.make(sigma, *format, pan);
          }
          const Planes3 before = psnr3(clean, noisy);
          for (const Call& call : calls()) {
            if (!wanted(o.calls, call.name, true)) continue;
            const auto measured = run(host, noisy, call, {});
            char given[64];
            // The filter takes `sigma` as a fraction of full range, so a level of 10 is passed as
            // 0.0392156863 at every depth.
            std::snprintf(given, sizeof given, "sigma=%.9g", sigma / 255.0);
            const auto truth = run(host, noisy, call, {given});
            if (!measured || !truth) continue;
            const Planes3 a = psnr3(clean, *measured), t = psnr3(clean, *truth);
            std::string flags;
            for (int p = 0; p < 3; ++p) {
              // The digit is the plane, 0 for Y, 1 for U and 2 for V. A plane can earn both flags:
              // with an input of 35, a call at 34 and the true level at 36, it is LOW (34 < 35)
              // and FAR (34 < 34.5).
              if (a.p[p] < before.p[p]) flags += " LOW" + std::to_string(p);
              if (a.p[p] < t.p[p] - 1.5) flags += " FAR" + std::to_string(p);
            }
            runs += 1;
            // Counts rows, not planes: a row with LOW1 and LOW2 adds one.
            low += flags.find("LOW") != std::string::npos;
            far += flags.find("FAR") != std::string::npos;
            std::printf(
                "%-26s %2d,%-2d %6s %3.0f %-9s | %5.2f %5.2f %5.2f | %5.2f %5.2f %5.2f | %5.2f "
                "%5.2f %5.2f |%s\n",
                c.name.c_str(), pan.dx, pan.dy, format->name, sigma, call.name, before.p[0],
                before.p[1], before.p[2], a.p[0], a.p[1], a.p[2], t.p[0], t.p[1], t.p[2],
                flags.c_str());
          }
        }
      }
    }
  }
  // The totals cover this process's shard only, and rows whose call failed are in none of them.
  std::printf("runs %d, below the input %d, more than 1.5 dB below the true level %d\n", runs, low,
              far);
  return 0;
}
