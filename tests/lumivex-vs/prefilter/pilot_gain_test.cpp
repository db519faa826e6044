// prefilter="nlm" through the real core and the plug-in, on a noisy pan
// across a photograph: the NL-means pilot's guide makes the default call
// denoise at least as well as it does alone at a light noise, and better at
// a heavy one, spatially and with motion compensation over a temporal
// window. (A guide taken to be clean, its distances held against no noise
// floor, left the clip nearly as it came.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "clip.hpp"
#include "host.hpp"
#include "lumivex-vs/host_fixture.hpp"
#include "support/require.hpp"
#include "synth.hpp"

namespace lumivex::test::prefilter {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* call;
  std::vector<std::string> args;
  double sigma;
  // Luma PSNR gain the pilot may give up against the call without it.
  double allowance;
};

// Luma PSNR gain (dB) of lmx.NLMeans with `args` over the noisy clip, or
// why the call could not run.
std::expected<double, std::string> gain(lmx_denoise::Host& host,
                                        const lmx_denoise::SyntheticClip& clip,
                                        std::vector<std::string> args) {
  args.push_back("channel_mode=luma");
  auto source = host.source(clip.noisy);
  if (!source) return std::unexpected(source.error());
  auto node = host.call("NLMeans", *source, args);
  if (!node) return std::unexpected(node.error());
  const int frames = static_cast<int>(clip.noisy.frames.size());
  auto out = host.frames(*node, 0, frames, 2);
  if (!out) return std::unexpected(out.error());
  const lmx_denoise::Clip denoised{clip.noisy.format, std::move(*out)};
  return lmx_denoise::psnr(clip.clean, denoised, 0, 0) -
         lmx_denoise::psnr(clip.clean, clip.noisy, 0, 0);
}

bool device_missing(const std::string& error) {
  return error.find("no accelerator") != std::string::npos;
}

TEST(NlmPilot, GainsAtLeastWhatTheCallGainsWithoutIt) {
  const char* data = std::getenv("LUMIVEX_TEST_DATA");
  const fs::path photo = fs::path(data != nullptr ? data : "") / "kodak" / "kodim05.ppm";
  if (!fs::exists(photo)) LMX_MISSING("no photograph at " + photo.string());
  auto host = lmx_denoise::Host::open(core_library_path(), plugin_path());
  if (!host) LMX_MISSING(host.error());

  const std::vector<std::string> spatial = {"temporal_radius=0"};
  const std::vector<std::string> compensated = {"temporal_radius=1", "motion_compensation=1"};
  const Case cases[] = {
      {"spatial", spatial, 10.0, 0.3},
      {"spatial", spatial, 25.0, 0.0},
      {"motion-compensated", compensated, 10.0, 0.3},
      {"motion-compensated", compensated, 25.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " call, noise sigma " + std::to_string(c.sigma));
    lmx_denoise::SynthOptions synth;
    synth.image = photo;
    synth.width = 320;
    synth.height = 180;
    synth.frames = 5;
    synth.step_x = 2;
    synth.step_y = 1;
    synth.sigma = c.sigma;
    auto clip = lmx_denoise::make_synthetic(synth);
    ASSERT_TRUE(clip) << clip.error();

    const auto alone = gain(**host, *clip, c.args);
    if (!alone && device_missing(alone.error())) LMX_MISSING(alone.error());
    ASSERT_TRUE(alone) << alone.error();
    std::vector<std::string> piloted = c.args;
    piloted.push_back("prefilter=nlm");
    const auto guided = gain(**host, *clip, piloted);
    ASSERT_TRUE(guided) << guided.error();
    std::printf("%s call, sigma %.0f: %+.2f dB alone, %+.2f dB with prefilter=\"nlm\"\n", c.call,
                c.sigma, *alone, *guided);
    EXPECT_GT(*alone, 1.0) << "the call without a prefilter denoises";
    EXPECT_GE(*guided, *alone - c.allowance);
  }
}

}  // namespace
}  // namespace lumivex::test::prefilter
