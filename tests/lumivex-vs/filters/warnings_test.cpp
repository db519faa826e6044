// Arguments that only repeat, or turn off, what the call leaves off already
// never fail a script: the filter is created and the host's log holds one
// warning that says why the argument does nothing, naming it as written. The
// fast variant without a strength is warned about the same way. Each
// warning reaches the user once: through the host's log, and not also on
// standard error, where a frame server would print it a second time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/host_log_lines.hpp"
#include "lumivex-vs/script_words.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {
namespace {

using namespace std::string_literals;

struct Harmless {
  Args args;
  std::string warning;  // after "lumivex: <function>: "
  bool full_chroma = false;
};

// Standard error of the whole process into a file while it lives.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    file_ = std::tmpfile();
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorCapture() { restore(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // What was written, standard error given back.
  std::string take() {
    restore();
    std::rewind(file_);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

class HarmlessArguments : public HostTest {
 protected:
  // Each call runs, with exactly one warning of lumivex's in the host's log,
  // that warning's text, and no copy of it on standard error.
  void expect_one_warning_each(const char* function, const std::vector<Harmless>& cases) {
    for (const Harmless& c : cases) {
      SCOPED_TRACE(c.warning);
      const std::string line =
          std::to_string(mtWarning) + "|lumivex: " + function + ": " + c.warning;
      HostLogLines log(api(), core().get());
      StandardErrorCapture standard_error;
      ClipSpec clip = yuv(8, c.full_chroma ? 0 : 1, c.full_chroma ? 0 : 1);
      auto node = call_filter(core(), plugin(), function, make_clip(core(), clip), c.args);
      const std::string printed = standard_error.take();
      if (!node && device_missing(node.error())) LMX_MISSING(node.error());
      ASSERT_TRUE(node) << node.error();
      api()->freeNode(*node);
      const auto lines = log.lines(
          [&](const std::vector<std::string>& l) { return std::ranges::find(l, line) != l.end(); });
      std::vector<std::string> warnings;
      for (const std::string& l : lines) {
        if (l.starts_with(std::to_string(mtWarning) + "|lumivex: ")) warnings.push_back(l);
      }
      EXPECT_EQ(warnings, std::vector<std::string>{line});
      EXPECT_EQ(engine_words_in(c.warning), std::vector<std::string>{});
      EXPECT_EQ(printed.find(c.warning), std::string::npos) << "on standard error too: " << printed;
      EXPECT_EQ(printed.find("lumivex_"), std::string::npos) << printed;
    }
  }
};

TEST_F(HarmlessArguments, NlmeansRunsWithOneWarningEach) {
  const std::string no_strength =
      " without strength filters with the default strength of 1.2 code values, which leaves a "
      "noisy clip nearly as it is. Give strength about 1.5 times the noise's standard deviation "
      "in 8-bit code values, as in strength=15 for noise of about 10";
  expect_one_warning_each(
      "NLMeans",
      {
          {{{"prefilter", ""s}},
           "prefilter=\"\" names no prefilter, so the call runs without one. Remove prefilter, "
           "or name one, as in prefilter=\"bilateral:1.5,0.05\""},
          {{{"preset", "veryfast"s}, {"strength", 15.0}, {"motion_compensation", int64_t{0}}},
           "motion_compensation=0 has no effect with preset=\"veryfast\", which filters each "
           "frame alone: there are no neighbour frames to align. Remove motion_compensation"},
          {{{"preset", "slow"s},
            {"variant", "hq"s},
            {"temporal_radius", int64_t{2}},
            {"search_radius", int64_t{2}}},
           "preset=\"slow\" has no effect with variant, temporal_radius and search_radius given, "
           "which are all it sets. Remove preset, or one of the three"},
          {{{"sigma", 0.02}, {"sigma_scale", 1.0}},
           "sigma_scale=1 has no effect with sigma=0.02, which replaces the noise level the "
           "filter measures, which sigma_scale multiplies. Remove sigma_scale"},
          // Not an argument that does nothing, but a call that does: the
          // default strength barely touches visible noise.
          {{{"preset", "veryfast"s}}, "preset=\"veryfast\"" + no_strength},
          {{{"variant", "fast"s}, {"temporal_radius", int64_t{1}}},
           "variant=\"fast\"" + no_strength},
          // A per-plane value with channel_mode="yuv" has always been taken.
          {{{"channel_mode", "yuv"s}, {"luma_strength", 0.5}},
           "luma_strength=0.5 has no effect with channel_mode=\"yuv\", which denoises the three "
           "planes as one stream with strength. Give strength instead, or set "
           "channel_mode=\"lumachroma\" for a value per plane",
           true},
      });
}

TEST_F(HarmlessArguments, Nl4dRunsWithOneWarningEach) {
  expect_one_warning_each(
      "NL4D",
      {
          {{{"sigma", 0.04}, {"noise_map", int64_t{0}}},
           "noise_map=0 has no effect with sigma=0.04, which replaces the noise level the filter "
           "measures, from which the noise map is built. Remove noise_map"},
          {{{"preset", "slow"s}, {"temporal_radius", int64_t{2}}, {"spatial_radius", int64_t{9}}},
           "preset=\"slow\" has no effect with temporal_radius and spatial_radius given, which "
           "are all it sets. Remove preset, or one of the two"},
          {{{"noise_map", int64_t{0}}, {"flat_boost", 1.0}},
           "flat_boost=1 has no effect with noise_map=0, which turns off the noise map it is a "
           "factor of. Remove flat_boost"},
          {{{"sigma", 0.04}, {"shadow_soften", 1.0}},
           "shadow_soften=1 has no effect with sigma=0.04, which replaces the noise level the "
           "filter measures, from which the noise map is built. Remove shadow_soften"},
          {{{"channel_mode", "luma"s}, {"chroma_flat_boost", 1.0}},
           "chroma_flat_boost=1 has no effect with channel_mode=\"luma\", which has no chroma "
           "stream of its own: the flat chroma cells it boosts belong to the chroma planes "
           "denoised apart. Remove chroma_flat_boost"},
          {{{"flat_boost", 1.0}, {"shadow_soften", 1.0}, {"flat_texture_cut", 1.0}},
           "flat_texture_cut=1 has no effect with flat_boost=1 and shadow_soften=1, which leave "
           "the luma noise map at 1 in every cell whatever the cut decides. Remove "
           "flat_texture_cut"},
          {{{"channel_mode", "yuv"s}, {"chroma_lambda_ht", 2.0}},
           "chroma_lambda_ht=2 has no effect with channel_mode=\"yuv\", which denoises the three "
           "planes as one stream with lambda_ht. Give lambda_ht instead, or set "
           "channel_mode=\"lumachroma\" for a value per plane",
           true},
      });
}

}  // namespace
}  // namespace lumivex::test::filters
