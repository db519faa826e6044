// What the NL-means benchmarks share: a client on the Vulkan CPU adapter, a
// stream built from parameters, noisy 8-bit planes, one frame pushed and
// submitted, and a pending frame collected. Each helper prints why it failed
// and answers "none" or false, so a benchmark stops its case without aborting.
//
// Owns: these helpers. Depends on: the engine's stream facade and the GPU
// runtime's client only; nothing of a particular benchmark. Thread safety:
// plain functions; a stream is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "lumivex/core/planar/planar.hpp"
#include "lumivex/gpu/client.hpp"
#include "streams/nl4d/denoiser.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace lumivex::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The frame of the spatial and the temporal figures, which are read side by
// side, and the plane size of a stream of `kind` in it: 4:2:0 chroma planes
// are half the size each way.
inline constexpr uint32_t kFigureWidth = 640;
inline constexpr uint32_t kFigureHeight = 360;
struct PlaneSize {
  uint32_t width, height;
};
PlaneSize figure_plane(core::settings::StreamKind kind);

// The parameters of those figures: patch radius 4, search radius 2,
// strength 10, the given temporal radius and stream kind.
core::model::NlmParams figure_params(core::settings::StreamKind kind, uint32_t temporal_radius);

// A luma stream that measures its noise as the plug-in's hq streams do (no
// sigma given, windowed estimation, automatic strength 0.45 and noise floor)
// over a temporal window of the given radius, with the smallest search and
// patch: for the benchmarks that read only its measurement.
core::model::NlmParams noise_reading_params(uint32_t temporal_radius);

// Every frame of a clip (per frame, its planes) through an NL4D stream of
// `params` on the CPU adapter with an 8-bit wire, driven as the facade drives
// it: pushed and submitted in turn, the frames due read back, the rest by the
// flush. `after_submit` (if any) sees the stream after each submit. The frames
// handed out, in order; none (said on stdout) when a step fails.
std::optional<std::vector<core::ByteBuffer>> run_nl4d(
    const core::model::Nl4dParams& params, uint32_t width, uint32_t height,
    const std::vector<std::vector<core::PlaneView>>& frames,
    const std::function<void(core::streams::nl4d::Nl4dDenoiser&)>& after_submit = nullptr);

// A client on the first Vulkan CPU adapter, or none (said on stdout).
std::optional<gpu::GpuClient> open_cpu_client();

// A stream of `params` on a CPU-adapter client with an 8-bit wire, or none
// (said on stdout).
std::unique_ptr<core::streams::nlmeans::NlmDenoiser> make_denoiser(
    const core::model::NlmParams& params, uint32_t width, uint32_t height);

// A width x height plane of values 96 .. 159 drawn from `rng`, row by row.
std::vector<uint8_t> noisy_plane(std::mt19937& rng, uint32_t width, uint32_t height);

// Pushes one 8-bit frame; false (said on stdout) when the stream refuses it.
bool push_wire(core::streams::nlmeans::NlmDenoiser& denoiser,
               std::span<const core::PlaneView> planes);

// Pushes one frame and submits it, expecting an output: false (said on
// stdout) when either step fails or no output comes back.
bool push_and_submit(core::streams::nlmeans::NlmDenoiser& denoiser,
                     std::span<const core::PlaneView> planes,
                     std::optional<core::streams::Pending>& out);

// Pushes one frame and submits it; the output, when the stream gives one
// yet (a temporal window fills first), goes to `out`. False (said on stdout)
// when either step fails.
bool push_and_submit_any(core::streams::nlmeans::NlmDenoiser& denoiser,
                         std::span<const core::PlaneView> planes,
                         std::optional<core::streams::Pending>& out);

// Waits for a pending frame, if any, and forgets it; false (said on stdout)
// when the read-back failed.
bool collect(std::optional<core::streams::Pending>& pending);

// A stream of figure-sized planes (figure_plane of its kind) and a few noisy
// frames of its own, pushed in turn as a pipelined benchmark drives it.
struct FrameLoop {
  std::unique_ptr<core::streams::nlmeans::NlmDenoiser> denoiser;
  std::vector<std::vector<std::vector<uint8_t>>> frames;  // frame, plane, sample

  // Pushes frame f (the frames in turn) and submits; `out` receives the
  // output it completes, if any (while the window fills there is none, which
  // is no failure). False (said on stdout) when either step fails.
  bool push_next(int f, std::optional<core::streams::Pending>& out);
};

// `distinct` noisy frames from a generator seeded with `seed`; none (said on
// stdout) when the stream is refused.
std::optional<FrameLoop> make_frame_loop(const core::model::NlmParams& params, int distinct,
                                         uint32_t seed);

// Runs the program `self` with `args` under extra environment variables and
// returns what it printed on standard output, trailing newlines cut (a
// benchmark's child process, so each measures from empty process state).
std::string run_child(const char* self, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env);

// A first-frame child's work: creates a planar filter of `options`, pushes
// frame(0), frame(1), ... (at most `pushes`) until the first output, and
// prints the seconds from before creation to that output, then to the end
// of creation. The child's exit code: 0, or 1 with the reason on stdout.
int print_first_output(const core::PlaneOptions& options, const core::FrameLayout& layout,
                       size_t pushes, const std::function<core::Planes(size_t)>& frame);

}  // namespace lumivex::bench
