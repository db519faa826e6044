// NL4D against NL-means on noisy pans of a real photograph, through the real
// core and the plug-in as a script calls them: NL4D with its default preset
// must come closer to the clean clip than the best of NL-means' own
// configurations, at sigma 10 and 20.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clip.hpp"
#include "host.hpp"
#include "support/require.hpp"
#include "synth.hpp"

namespace lmx_denoise {
namespace {

namespace fs = std::filesystem;

struct Config {
  const char* filter;
  std::vector<std::string> args;
};

// Luma PSNR of the filtered clip against the clean one.
double filtered_psnr(Host& host, const SyntheticClip& clip, const Config& c) {
  auto source = host.source(clip.noisy);
  EXPECT_TRUE(source) << source.error();
  if (!source) return 0;
  auto node = host.call(c.filter, *source, c.args);
  EXPECT_TRUE(node) << node.error();
  if (!node) return 0;
  Clip out;
  out.format = clip.noisy.format;
  for (int n = 0; n < host.info(*node).numFrames; ++n) {
    auto frame = host.frame(*node, n);
    EXPECT_TRUE(frame) << "frame " << n << ": " << frame.error();
    if (!frame) return 0;
    out.frames.push_back(std::move(*frame));
  }
  return psnr(clip.clean, out, 0, 0);
}

TEST(Nl4dQuality, DefaultPresetBeatsTheBestNlmeansOnAPannedPhotograph) {
  const char* data = std::getenv("LUMIVEX_TEST_DATA");
  const fs::path image = fs::path(data ? data : "") / "kodak" / "kodim05.ppm";
  if (!fs::exists(image)) {
    LMX_MISSING(image.string() + " missing (LUMIVEX_TEST_DATA names the photographs)");
    return;
  }
  auto host = Host::open(LMX_VS_CORE_LIBRARY, LMX_PLUGIN_PATH);
  if (!host) {
    LMX_MISSING("no VapourSynth core: " + host.error());
    return;
  }
  const std::vector<Config> nlmeans = {
      {"NLMeans", {"channel_mode=luma"}},
      {"NLMeans", {"channel_mode=luma", "preset=fast"}},
  };
  const Config nl4d{"NL4D", {"channel_mode=luma"}};
  for (double sigma : {10.0, 20.0}) {
    SCOPED_TRACE(testing::Message() << "sigma " << sigma);
    SynthOptions o;
    o.image = image;
    o.width = 128;
    o.height = 96;
    o.frames = 8;
    o.step_x = 2;
    o.step_y = 1;
    o.sigma = sigma;
    auto clip = make_synthetic(o);
    ASSERT_TRUE(clip) << clip.error();
    double best = 0;
    for (const Config& c : nlmeans) best = std::max(best, filtered_psnr(**host, *clip, c));
    const double got = filtered_psnr(**host, *clip, nl4d);
    RecordProperty("sigma_" + std::to_string(static_cast<int>(sigma)) + "_nl4d_minus_nlmeans_db",
                   std::to_string(got - best));
    EXPECT_GT(got, best) << "NL4D " << got << " dB, best NLMeans " << best << " dB";
  }
}

}  // namespace
}  // namespace lmx_denoise
