// Every plane of every NLMeans and NL4D call beside the OpenCL NL-means peer,
// on 4:2:0 clips made as a camera makes them, through the real core: a scene
// (saturated red and blue cells of 7 x 5 pixels, a scene of saturated detail
// a few pixels wide, or a photograph of data/)
// moves by (dx, dy) pixels a frame, and each frame is sampled from the moved
// scene, its chroma at the even luma positions (so an odd motion moves chroma
// by half a sample), converted to limited-range BT.601 and given Gaussian
// noise of sigma code values in every plane. Prints, per clip and call, the
// PSNR of Y, U and V against the clean clip, noisy input -> output, marking a
// plane that ends below its input; then the count of such planes. The peer
// runs KNLMeansCL d=1 a=2 s=4 with channels="YUV" on the clip brought to
// 4:4:4 (chroma repeated, as that mode needs), measured back at 4:2:0, at the
// best of a small sweep of h (multiples of sigma) by the mean of its planes.
// Prints figures; asserts nothing. Run through bench/side_by_side/run-chroma,
// which fetches the pinned peers first.
//
//   nlm_chroma_bench [--size WxH] [--frames N] [--sigma S ...]
//                    [--clip SCENE:DX,DY ...] [--call 'FILTER k=v ...' ...]
//                    [--no-peer] [--plugin PATH] [--in-flight N]
//
// SCENE is "cells", a photograph's name (kodim05), or the name of a scene of
// quality/fine_colour ("cells3x3 red/blue", "stripes1v red/blue", "strokes
// red/cyan": fine_scene_name), whose frames are made as fine_colour_bench
// makes them (seed 1), so the two benchmarks' figures agree. A clip of a
// photograph starts at its top left corner and bounces off its edges.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clip.hpp"
#include "contenders.hpp"
#include "host.hpp"
#include "opencl_version.hpp"
#include "quality/fine_colour.hpp"
#include "synth.hpp"

namespace {

using namespace lumivex::bench::side_by_side;
using lmx_denoise::Clip;
using lmx_denoise::Host;
using lmx_denoise::SyntheticClip;
namespace quality = lumivex::quality;

struct ClipName {
  std::string scene;
  int dx = 0, dy = 0;
};

struct Options {
  int width = 320, height = 180, frames = 6;
  std::vector<double> sigmas = {5, 10, 20};
  std::vector<ClipName> clips = {{"cells", 2, 1},   {"cells", 1, 0},   {"cells", 0, 1},
                                 {"cells", 1, 1},   {"cells", 2, 2},   {"cells", 0, 0},
                                 {"kodim05", 2, 1}, {"kodim13", 2, 1}, {"kodim23", 0, 0}};
  // Each call: the filter's name, then its key=value arguments.
  std::vector<std::string> calls = {"NLMeans",
                                    "NLMeans temporal_radius=0",
                                    "NLMeans temporal_radius=1",
                                    "NLMeans temporal_radius=3",
                                    "NLMeans preset=slow",
                                    "NLMeans preset=fast",
                                    "NLMeans motion_compensation=1",
                                    "NLMeans motion_compensation=1 temporal_radius=1",
                                    "NLMeans variant=fast strength=12.0 temporal_radius=1",
                                    "NL4D"};
  bool peer = true;
  int in_flight = 4;
  std::string peers = LMX_SIDE_BY_SIDE_PEERS;
  std::string core_library = LMX_SIDE_BY_SIDE_CORE_LIBRARY;
  std::string plugin = LMX_SIDE_BY_SIDE_PLUGIN;
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool parse(int argc, char** argv, Options& o) {
  bool sigmas = false, clips = false, calls = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-peer") {
      o.peer = false;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--size") {
      if (std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2) return false;
    } else if (a == "--frames") {
      o.frames = std::atoi(v.c_str());
    } else if (a == "--sigma") {
      if (!sigmas) o.sigmas.clear();
      sigmas = true;
      o.sigmas.push_back(std::atof(v.c_str()));
    } else if (a == "--clip") {
      if (!clips) o.clips.clear();
      clips = true;
      const size_t colon = v.find(':');
      ClipName c{.scene = v.substr(0, colon), .dx = 0, .dy = 0};
      if (colon != std::string::npos &&
          std::sscanf(v.c_str() + colon + 1, "%d,%d", &c.dx, &c.dy) != 2) {
        return false;
      }
      o.clips.push_back(c);
    } else if (a == "--call") {
      if (!calls) o.calls.clear();
      calls = true;
      if (words(v).empty()) return false;
      o.calls.push_back(v);
    } else if (a == "--plugin") {
      o.plugin = v;
    } else if (a == "--peers") {
      o.peers = v;
    } else if (a == "--in-flight") {
      o.in_flight = std::max(1, std::atoi(v.c_str()));
    } else {
      return false;
    }
  }
  return o.frames >= 1 && o.width % 2 == 0 && o.height % 2 == 0;
}

// The clip `c` names at noise `sigma`, clean and noisy.
std::expected<SyntheticClip, std::string> make_clip(const Options& o, const ClipName& c,
                                                    double sigma) {
  for (const quality::FineScene& scene : quality::fine_scenes()) {
    if (quality::fine_scene_name(scene) != c.scene) continue;
    const auto filmed = [&](double noise) {
      const quality::FineClipSpec spec{.scene = scene,
                                       .width = o.width,
                                       .height = o.height,
                                       .frames = o.frames,
                                       .pan_x = c.dx,
                                       .pan_y = c.dy,
                                       .ss_w = 1,
                                       .ss_h = 1,
                                       .bits = 8,
                                       .sigma = noise,
                                       .seed = 1};
      Clip clip{.format = {.width = o.width, .height = o.height}, .frames = {}};
      for (int n = 0; n < o.frames; ++n) {
        lmx_denoise::Frame frame;
        for (const auto& plane : quality::fine_frame(spec, n).planes) {
          frame.emplace_back(plane.begin(), plane.end());  // 8-bit samples
        }
        clip.frames.push_back(std::move(frame));
      }
      return clip;
    };
    return SyntheticClip{.clean = filmed(0.0), .noisy = filmed(sigma)};
  }
  lmx_denoise::SynthOptions so;
  so.scene = c.scene == "cells" ? lmx_denoise::SynthScene::Cells : lmx_denoise::SynthScene::Photo;
  so.chroma = lmx_denoise::ChromaSiting::Point;
  so.image = std::string(LMX_SIDE_BY_SIDE_DATA) + "/kodak/" + c.scene + ".ppm";
  so.width = o.width;
  so.height = o.height;
  so.frames = o.frames;
  so.step_x = c.dx;
  so.step_y = c.dy;
  so.sigma = sigma;
  return lmx_denoise::make_synthetic(so);
}

// PSNR of Y, U and V of `out` against `clean`.
struct Planes {
  double p[3] = {};
};
Planes planes_psnr(const Clip& clean, const Clip& out) {
  Planes r;
  for (int p = 0; p < 3; ++p) r.p[p] = lmx_denoise::psnr(clean, out, p, p);
  return r;
}

// A 4:2:0 clip at 4:4:4, each chroma sample repeated over the 2 x 2 pixels
// it covers; and back, taking the top left of each 2 x 2.
Clip to_444(const Clip& c) {
  Clip out{.format = c.format, .frames = {}};
  out.format.ss_w = out.format.ss_h = 0;
  const int w = c.format.width, h = c.format.height, cw = c.format.plane_width(1);
  for (const auto& f : c.frames) {
    lmx_denoise::Frame g(3);
    g[0] = f[0];
    for (int p = 1; p < 3; ++p) {
      g[p].resize(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          g[p][static_cast<size_t>(y) * w + x] = f[p][static_cast<size_t>(y / 2) * cw + x / 2];
        }
      }
    }
    out.frames.push_back(std::move(g));
  }
  return out;
}
Clip to_420(const Clip& c) {
  Clip out{.format = c.format, .frames = {}};
  out.format.ss_w = out.format.ss_h = 1;
  const int w = c.format.width, cw = out.format.plane_width(1), ch = out.format.plane_height(1);
  for (const auto& f : c.frames) {
    lmx_denoise::Frame g(3);
    g[0] = f[0];
    for (int p = 1; p < 3; ++p) {
      g[p].resize(static_cast<size_t>(cw) * ch);
      for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
          g[p][static_cast<size_t>(y) * cw + x] = f[p][static_cast<size_t>(2 * y) * w + 2 * x];
        }
      }
    }
    out.frames.push_back(std::move(g));
  }
  return out;
}

// The frames of `function` (key=value arguments) on `source` in a core of
// its own, with the plug-in files of `plugins` loaded besides lumivex.
std::expected<Clip, std::string> run(
    const Options& o, const Clip& source, const std::vector<std::string>& plugins,
    const std::function<std::expected<VSNode*, std::string>(Host&, VSNode*)>& build) {
  auto host = Host::open(o.core_library, o.plugin);
  if (!host) return std::unexpected(host.error());
  for (const std::string& plugin : plugins) {
    if (auto loaded = (*host)->load_plugin(plugin); !loaded) {
      return std::unexpected(plugin + ": " + loaded.error());
    }
  }
  auto node = (*host)->source(source);
  if (node) node = build(**host, *node);
  if (!node) return std::unexpected(node.error());
  auto frames = (*host)->frames(*node, 0, static_cast<int>(source.frames.size()), o.in_flight);
  if (!frames) return std::unexpected(frames.error());
  return Clip{.format = source.format, .frames = std::move(*frames)};
}

struct Tally {
  int runs = 0, below = 0;
  double worst = 1e9;  // the least margin over its input of any plane
};

// One call's planes; a lumivex call counts in `tally`, the peer in none.
void print_row(const std::string& name, const Planes& in, const Planes& out, Tally* tally) {
  std::printf("    %-52s", name.c_str());
  if (tally != nullptr) ++tally->runs;
  for (int p = 0; p < 3; ++p) {
    const double margin = out.p[p] - in.p[p];
    if (tally != nullptr) {
      tally->worst = std::min(tally->worst, margin);
      if (margin < 0) ++tally->below;
    }
    std::printf("  %c %5.2f%s", "YUV"[p], out.p[p], margin < 0 ? "*" : " ");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: nlm_chroma_bench [--size WxH] [--frames N] [--sigma S ...] [--clip "
                 "SCENE:DX,DY ...] [--call 'FILTER k=v ...' ...] [--no-peer] [--plugin PATH] "
                 "[--peers DIR] [--in-flight N]\n");
    return 2;
  }
  const PeerFiles peers = peer_files(o.peers);
  if (o.peer) {
    if (!std::filesystem::exists(peers.knlmeanscl) || peers.opencl_loader.empty()) {
      std::fprintf(stderr, "the OpenCL peer is missing in %s; run bench/side_by_side/run-chroma\n",
                   o.peers.c_str());
      return 1;
    }
    if (auto forwarded = forward_opencl_info(peers.opencl_loader); !forwarded) {
      std::fprintf(stderr, "%s\n", forwarded.error().c_str());
      return 1;
    }
  }
  std::printf(
      "%dx%d 4:2:0, %d frames, chroma point-sampled from the moved scene, limited-range BT.601, "
      "Gaussian noise in every plane; PSNR of Y, U, V against the clean clip (* below the noisy "
      "input)\n",
      o.width, o.height, o.frames);
  Tally tally;
  for (const ClipName& c : o.clips) {
    for (double sigma : o.sigmas) {
      const auto clip = make_clip(o, c, sigma);
      if (!clip) {
        std::fprintf(stderr, "%s\n", clip.error().c_str());
        return 1;
      }
      const Planes in = planes_psnr(clip->clean, clip->noisy);
      std::printf("%s (%d, %d) sigma %g: input  Y %5.2f   U %5.2f   V %5.2f\n", c.scene.c_str(),
                  c.dx, c.dy, sigma, in.p[0], in.p[1], in.p[2]);
      for (const std::string& call : o.calls) {
        std::vector<std::string> args = words(call);
        const std::string function = args.front();
        args.erase(args.begin());
        args.push_back("accelerators=vulkan");
        auto out = run(o, clip->noisy, {}, [&](Host& host, VSNode* source) {
          return host.call(function, source, args);
        });
        if (!out) {
          std::printf("    %-52s failed: %s\n", call.c_str(), out.error().c_str());
          continue;
        }
        print_row(call, in, planes_psnr(clip->clean, *out), &tally);
      }
      if (o.peer) {
        const Clip noisy444 = to_444(clip->noisy);
        std::optional<Planes> best;
        double best_h = 0;
        for (double m : {0.4, 0.6, 0.8, 1.0, 1.2}) {
          const Contender peer = knlmeanscl(peers, 1, 2, 4, "YUV");
          auto out = run(o, noisy444, peer.plugins, [&](Host& host, VSNode* source) {
            return peer.build(host, source, m * sigma);
          });
          if (!out) {
            std::printf("    KNLMeansCL: %s\n", out.error().c_str());
            break;
          }
          const Planes got = planes_psnr(clip->clean, to_420(*out));
          const auto mean = [](const Planes& q) { return q.p[0] + q.p[1] + q.p[2]; };
          if (!best || mean(got) > mean(*best)) {
            best = got;
            best_h = m * sigma;
          }
        }
        if (best) {
          char name[96];
          std::snprintf(name, sizeof name, "KNLMeansCL d1 a2 s4 YUV h=%.3g", best_h);
          print_row(name, in, *best, nullptr);
        }
      }
    }
  }
  std::printf(
      "lumivex: %d plane(s) of %d calls ended below their noisy input; the least margin %+.2f dB\n",
      tally.below, tally.runs, tally.worst);
  return 0;
}
