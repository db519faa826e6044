// Frames per second of motion-compensated NL-means at 640x360 on the Vulkan
// CPU adapter, for the presets "base" (temporal radius 2, direct motion) and
// "slow" (radius 4, search radius 4, chained motion) of the high-quality
// variant, each beside the same settings without motion compensation (their
// own-grid confidence), on a luma stream and a 4:2:0 chroma stream side by
// side. The share of frame time spent in motion stages is measured by
// running them again on their own for the last window: the pyramids and the
// pair analysis of the newest frame, and every neighbour's estimate and
// warps (or the own-grid confidence), between two waits for the device.
// Prints figures; asserts nothing.
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "kernels/motion/launcher.hpp"
#include "lumivex/core/denoiser_options.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace {

using lumivex::bench::Clock;
using lumivex::bench::collect;
using lumivex::core::model::NlmParams;
using lumivex::core::settings::StreamKind;
using lumivex::core::streams::Pending;
using lumivex::core::streams::nlmeans::NlmDenoiser;
namespace motion = lumivex::core::settings;

constexpr int kFrames = 6;
constexpr int kDistinctFrames = 4;

struct Preset {
  const char* name;
  uint32_t temporal_radius;
  uint32_t search_radius;
};

// The stream parameters the plug-in gives the preset's high-quality variant
// (automatic noise estimation and strength, temporal confidence).
NlmParams preset_params(const Preset& preset, StreamKind kind, bool motion_compensation) {
  lumivex::core::NlmeansHqOptions hq;
  hq.nlm.tuning.search_radius = preset.search_radius;
  if (motion_compensation) {
    hq.nlm.motion_compensation =
        motion::MotionCompensationMode::with({.blksize = 16,
                                              .overlap = 8,
                                              .search_radius = 4,
                                              .pyramid_levels = 2,
                                              .estimation = motion::MotionEstimation::automatic()});
  }
  hq.hq = {.auto_strength = true,
           .noise_floor = true,
           .temporal_confidence = true,
           .windowed_noise_estimation = true};
  lumivex::core::DenoiserOptions options;
  options.mode = lumivex::core::DenoisingMode::temporal(preset.temporal_radius);
  options.algorithm = hq;
  options.stream_kind = kind;
  return options.to_nlm_params();
}

// Seconds the motion stages of the stream's newest frame and last window
// take on the device, measured alone; none on a failure.
std::optional<double> motion_seconds(NlmDenoiser& s) {
  auto& client = s.client();
  lumivex::core::kernels::motion::ClientLauncher launcher(client);
  const lumivex::core::analysis::motion::MotionStages& stages = s.motion();
  const auto& window = s.window();
  const uint32_t newest = window.position_slot(2 * window.radius);
  if (!client.wait_all()) return std::nullopt;
  const auto start = Clock::now();
  bool ok = stages.build_pyramids_for_slot(launcher, newest) &&
            stages.build_confidence_pyramid_for_slot(launcher, newest) &&
            stages.analyse_adjacent_pair(launcher, window.frame_count - 1, newest) &&
            stages.run_motion_stage(launcher, window, s.sigma0()) &&
            stages.run_confidence_stage(launcher, window, s.sigma0());
  ok = ok && client.wait_all();
  if (!ok) return std::nullopt;
  return lumivex::bench::seconds(Clock::now() - start);
}

void run_case(const Preset& preset, bool motion_compensation) {
  std::vector<lumivex::bench::FrameLoop> streams;
  for (StreamKind kind : {StreamKind::Luma, StreamKind::Chroma}) {
    auto s = lumivex::bench::make_frame_loop(preset_params(preset, kind, motion_compensation),
                                             kDistinctFrames, 11);
    if (!s) return;
    streams.push_back(std::move(*s));
  }
  // Warm-up: the window fills, and the first outputs (whose kernels the
  // driver may still be finishing) are collected before the clock starts.
  const int warmup = 2 * static_cast<int>(preset.temporal_radius) + 2;
  std::vector<std::optional<Pending>> in_flight(streams.size());
  Clock::time_point start;
  for (int f = 0; f < warmup + kFrames; ++f) {
    if (f == warmup) start = Clock::now();
    std::vector<std::optional<Pending>> next(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
      if (!streams[i].push_next(f, next[i])) return;
    }
    for (size_t i = 0; i < streams.size(); ++i) {
      if (!collect(in_flight[i])) return;
      in_flight[i] = std::move(next[i]);
    }
  }
  for (auto& p : in_flight) {
    if (!collect(p)) return;
  }
  const double frame = lumivex::bench::seconds(Clock::now() - start) / kFrames;
  double stages = 0.0;
  for (lumivex::bench::FrameLoop& s : streams) {
    const auto t = motion_seconds(*s.denoiser);
    if (!t) {
      std::printf("the motion stages failed on their own\n");
      return;
    }
    stages += *t;
  }
  std::printf("%-5s r %u S %u  %-22s %6.2f fps  motion stages %5.1f%% of the frame (%.1f ms)\n",
              preset.name, preset.temporal_radius, preset.search_radius,
              motion_compensation ? "motion compensation" : "own-grid confidence", 1.0 / frame,
              100.0 * stages / frame, 1000.0 * stages);
}

}  // namespace

// With arguments, only the presets named (base, slow).
int main(int argc, char** argv) {
  std::printf(
      "hq NL-means with automatic noise, %ux%u luma and 4:2:0 chroma, 8-bit wire, %d frames "
      "after 2r + 2 warm-up frames\n",
      lumivex::bench::kFigureWidth, lumivex::bench::kFigureHeight, kFrames);
  for (const Preset& preset : {Preset{.name = "base", .temporal_radius = 2, .search_radius = 2},
                               Preset{.name = "slow", .temporal_radius = 4, .search_radius = 4}}) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::string_view(argv[i]) == preset.name;
    if (!wanted) continue;
    run_case(preset, false);
    run_case(preset, true);
  }
  return 0;
}
