// What NLMeans' prefilters do to the picture: on pans across photographs of
// data/ at a light and a heavy noise, the luma PSNR gain over the noisy clip
// of the spatial call, the motion-compensated temporal call and the default
// call, each without a prefilter, with the NL-means pilot ("nlm", and "nlm:S"
// at other factors) and with the bilateral prefilter. Prints figures;
// asserts nothing.
//
//   prefilter_gain_bench [--size WxH] [--frames N] [--pan DX,DY] [--photo NAME ...]
//                        [--sigma S ...] [--plugin PATH]
//
// Through the real VapourSynth core and the plug-in (`--plugin` runs another
// build's liblumivex.so, e.g. the build before a change), luma only, every
// frame requested in order; the gain is over the whole clip.
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

#include "clip.hpp"
#include "host.hpp"
#include "synth.hpp"

namespace {

using lmx_denoise::Host;

struct Options {
  int width = 320, height = 180, frames = 5, pan_x = 2, pan_y = 1;
  std::vector<std::string> photos = {"kodim01", "kodim05", "kodim13"};
  std::vector<double> sigmas = {10, 25};
  std::string plugin = LMX_BENCH_PLUGIN;
};

struct Call {
  const char* name;
  std::vector<std::string> args;
};

const Call kCalls[] = {
    {.name = "spatial", .args = {"temporal_radius=0"}},
    {.name = "temporal_radius=1, motion_compensation=1",
     .args = {"temporal_radius=1", "motion_compensation=1"}},
    {.name = "default", .args = {}},
};
const char* const kPrefilters[] = {"none", "nlm", "nlm:0.2", "nlm:1.0", "bilateral:1.0,0.05"};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (v == nullptr) return false;
    if (a == "--size") {
      if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2) return false;
    } else if (a == "--frames") {
      o.frames = std::atoi(v);
    } else if (a == "--pan") {
      if (std::sscanf(v, "%d,%d", &o.pan_x, &o.pan_y) != 2) return false;
    } else if (a == "--photo") {
      if (o.photos == Options{}.photos) o.photos.clear();
      o.photos.push_back(v);
    } else if (a == "--sigma") {
      if (o.sigmas == Options{}.sigmas) o.sigmas.clear();
      o.sigmas.push_back(std::atof(v));
    } else if (a == "--plugin") {
      o.plugin = v;
    } else {
      return false;
    }
    ++i;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: prefilter_gain_bench [--size WxH] [--frames N] [--pan DX,DY] "
                 "[--photo NAME ...] [--sigma S ...] [--plugin PATH]\n");
    return 2;
  }
  const char* data = std::getenv("LUMIVEX_TEST_DATA");
  const std::string folder = std::string(data != nullptr ? data : LMX_BENCH_DATA) + "/kodak/";
  auto host = Host::open(LMX_BENCH_CORE_LIBRARY, o.plugin);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  std::printf("%dx%d, %d frames, pan (%d, %d) a frame; luma PSNR gain in dB, plug-in %s\n", o.width,
              o.height, o.frames, o.pan_x, o.pan_y, o.plugin.c_str());
  std::printf("%-10s %5s  %-42s", "photo", "sigma", "call");
  for (const char* p : kPrefilters) std::printf(" %19s", p);
  std::printf("\n");
  for (const std::string& photo : o.photos) {
    for (double sigma : o.sigmas) {
      lmx_denoise::SynthOptions synth;
      synth.image = folder + photo + ".ppm";
      synth.width = o.width;
      synth.height = o.height;
      synth.frames = o.frames;
      synth.step_x = o.pan_x;
      synth.step_y = o.pan_y;
      synth.sigma = sigma;
      auto clip = lmx_denoise::make_synthetic(synth);
      if (!clip) {
        std::fprintf(stderr, "%s\n", clip.error().c_str());
        return 1;
      }
      const double before = lmx_denoise::psnr(clip->clean, clip->noisy, 0, 0);
      for (const Call& call : kCalls) {
        std::printf("%-10s %5.0f  %-42s", photo.c_str(), sigma, call.name);
        for (const char* prefilter : kPrefilters) {
          std::vector<std::string> args = call.args;
          args.push_back("channel_mode=luma");
          args.push_back(std::string("prefilter=") + prefilter);
          auto source = (*host)->source(clip->noisy);
          auto node = source ? (*host)->call("NLMeans", *source, args) : source;
          auto frames = node ? (*host)->frames(*node, 0, o.frames, 2)
                             : std::expected<std::vector<lmx_denoise::Frame>, std::string>(
                                   std::unexpected(node.error()));
          if (!frames) {
            std::printf(" %19s", "failed");
            std::fprintf(stderr, "%s: %s\n", prefilter, frames.error().c_str());
            continue;
          }
          const lmx_denoise::Clip out{.format = clip->noisy.format, .frames = std::move(*frames)};
          std::printf(" %+19.2f", lmx_denoise::psnr(clip->clean, out, 0, 0) - before);
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
