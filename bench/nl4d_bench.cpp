// NL4D beside NL-means on noisy pans of a photograph, through the real
// VapourSynth core and the plug-in as a script calls them: PSNR of the luma
// before and after, the gain, and frames per second once the kernels are
// compiled, at 640x360 (the size of the other stream figures).
//
//   nl4d_bench [--image NAME] [--frames N] [--size WxH] [--sigma S ...]
//
// The photographs of the test data are 500x500 crops, so the clip pans across
// the photograph mirrored into a 1000x1000 tile (real texture everywhere,
// nothing smeared past an edge) by (2, 1) pixels per frame, the setting of
// the published peer figures this is read against. Only luma is filtered
// (chroma planes are flat). NL-means runs its presets and a sweep of its fast
// variant's strength, and NL4D is set against the best of them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clip.hpp"
#include "host.hpp"
#include "quality/photo_clip.hpp"

namespace {

using namespace lmx_denoise;
using Clock = std::chrono::steady_clock;

struct Run {
  std::string label;
  std::string filter;
  std::vector<std::string> args;
};

struct Result {
  double psnr = 0;
  double fps = 0;  // after the first frame, which also compiles
  bool ok = false;
};

Result run(Host& host, const Clip& noisy, const Clip& clean, const Run& r) {
  Result out;
  auto source = host.source(noisy);
  if (!source) {
    std::printf("  %-28s %s\n", r.label.c_str(), source.error().c_str());
    return out;
  }
  auto node = host.call(r.filter, *source, r.args);
  if (!node) {
    std::printf("  %-28s %s\n", r.label.c_str(), node.error().c_str());
    return out;
  }
  Clip output;
  output.format = noisy.format;
  const int count = host.info(*node).numFrames;
  auto first = Clock::now();
  for (int n = 0; n < count; ++n) {
    auto frame = host.frame(*node, n);
    if (!frame) {
      std::printf("  %-28s frame %d: %s\n", r.label.c_str(), n, frame.error().c_str());
      return out;
    }
    output.frames.push_back(std::move(*frame));
    if (n == 0) first = Clock::now();
  }
  const double rest = std::chrono::duration<double>(Clock::now() - first).count();
  out.fps = count > 1 ? (count - 1) / rest : 0.0;
  out.psnr = psnr(clean, output, 0, 0);
  out.ok = true;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string image = "kodim05";
  uint32_t frames = 12;
  uint32_t width = 640, height = 360;
  std::vector<double> sigmas;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--image") image = argv[i + 1];
    if (a == "--frames") frames = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    if (a == "--size") std::sscanf(argv[i + 1], "%ux%u", &width, &height);
    if (a == "--sigma") sigmas.push_back(std::atof(argv[i + 1]));
  }
  if (sigmas.empty()) sigmas = {10, 20};
  setvbuf(stdout, nullptr, _IOLBF, 0);

  const auto photo = lumivex::quality::load_kodak(image + ".ppm");
  if (!photo) {
    std::printf("no photograph %s.ppm in the test data\n", image.c_str());
    return 1;
  }
  auto host = Host::open(LMX_BENCH_CORE_LIBRARY, LMX_BENCH_PLUGIN);
  if (!host) {
    std::printf("no host: %s\n", host.error().c_str());
    return 1;
  }
  const auto clean_luma = lumivex::quality::pan_luma(lumivex::quality::mirrored(*photo), width,
                                                     height, frames, 100, 80, 2, 1);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const Clip clean = luma_only_clip(w, h, clean_luma.frames);
  for (double sigma : sigmas) {
    const Clip noisy =
        luma_only_clip(w, h, lumivex::quality::add_noise(clean_luma, sigma, 1).frames);
    const double before = psnr(clean, noisy, 0, 0);
    std::printf("%s mirrored, %ux%u, %u frames, pan (2, 1), sigma %.0f: PSNR Y before %.2f dB\n",
                image.c_str(), width, height, frames, sigma, before);
    const std::string s = "sigma=" + std::to_string(sigma / 255.0);
    std::vector<Run> nlmeans = {
        {.label = "NLMeans base (hq, r 2, mc)", .filter = "NLMeans", .args = {"channel_mode=luma"}},
        {.label = "NLMeans base, sigma given",
         .filter = "NLMeans",
         .args = {"channel_mode=luma", s}},
        {.label = "NLMeans fast (r 1)",
         .filter = "NLMeans",
         .args = {"channel_mode=luma", "preset=fast"}},
        {.label = "NLMeans slow (hq, r 4, mc)",
         .filter = "NLMeans",
         .args = {"channel_mode=luma", "preset=slow"}},
    };
    // The fast variant over a window of 2 with motion, at strengths around
    // the noise (in 8-bit units): where NL-means does best on such clips.
    for (double k : {1.0, 1.5, 2.0}) {
      const std::string strength = std::to_string(static_cast<int>(k * sigma));
      nlmeans.push_back({.label = "NLMeans fast, r 2, mc, h " + strength,
                         .filter = "NLMeans",
                         .args = {"channel_mode=luma", "variant=fast", "temporal_radius=2",
                                  "motion_compensation=1", "strength=" + strength}});
    }
    const std::vector<Run> nl4d = {
        {.label = "NL4D fast (r 1)",
         .filter = "NL4D",
         .args = {"channel_mode=luma", "preset=fast"}},
        {.label = "NL4D base (r 2)", .filter = "NL4D", .args = {"channel_mode=luma"}},
        {.label = "NL4D base, sigma given", .filter = "NL4D", .args = {"channel_mode=luma", s}},
    };
    std::printf("  %-28s %9s %8s %8s\n", "", "PSNR dB", "gain dB", "fps");
    Result best;
    std::string best_label;
    for (const Run& r : nlmeans) {
      const Result got = run(**host, noisy, clean, r);
      if (!got.ok) continue;
      std::printf("  %-28s %9.2f %+8.2f %8.2f\n", r.label.c_str(), got.psnr, got.psnr - before,
                  got.fps);
      if (got.psnr > best.psnr) {
        best = got;
        best_label = r.label;
      }
    }
    for (const Run& r : nl4d) {
      const Result got = run(**host, noisy, clean, r);
      if (!got.ok) continue;
      std::printf("  %-28s %9.2f %+8.2f %8.2f   %+.2f dB against %s\n", r.label.c_str(), got.psnr,
                  got.psnr - before, got.fps, got.psnr - best.psnr, best_label.c_str());
    }
  }
  return 0;
}
