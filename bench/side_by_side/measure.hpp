// One measured run of a contender: a fresh core with the plug-ins it needs, its
// graph on the noisy clip, the first frame requested alone (it pays for
// creation and compiles), then the other frames as a script's output requests
// them; PSNR of the luma against the clean clip before and after, and frames
// per second after the first frame, by the clock and by the processor time of
// the whole process (every thread of the core, the filter and its driver), the
// figure that holds still when other work shares the machine.
//
// Owns: Measure, measure, process_cpu_seconds, OpenHost, open_host. Depends on: contenders.hpp and
// the host of tools/lmx-denoise. Thread safety: one run at a time.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "clip.hpp"
#include "contenders.hpp"
#include "host.hpp"

namespace lumivex::bench::side_by_side {

struct Paths {
  std::string core_library;  // the wheel's libvapoursynth.so.4
  std::string plugin;        // the built liblumivex.so
};

struct Measure {
  double psnr_before = 0;  // luma, dB
  double psnr_after = 0;
  double first_frame_s = 0;
  int timed_frames = 0;  // the frames after the first
  double timed_s = 0;
  double cpu_s = 0;  // processor time of the process over the timed frames
  double fps() const { return timed_s > 0 ? timed_frames / timed_s : 0; }
  // Frames per second of processor time: what one core would run.
  double cpu_fps() const { return cpu_s > 0 ? timed_frames / cpu_s : 0; }
  double gain() const { return psnr_after - psnr_before; }
};

// Processor time, user and system, of every thread of the process so far.
double process_cpu_seconds();

// A core with the plug-in of `paths` and a source node over `noisy` (which
// must outlive the host), for a child process's measurement.
struct OpenHost {
  std::unique_ptr<lmx_denoise::Host> host;
  VSNode* source = nullptr;
};
std::expected<OpenHost, std::string> open_host(const Paths& paths, const lmx_denoise::Clip& noisy);

// `in_flight` frames are requested at a time after the first (0: as many as
// the core has threads).
std::expected<Measure, std::string> measure(const Paths& paths, const Contender& contender,
                                            double value, const lmx_denoise::Clip& clean,
                                            const lmx_denoise::Clip& noisy, int in_flight);

// measure() run again until the timed frames add up to `min_seconds`; the
// frames and times of every run are summed, the first run's quality kept.
std::expected<Measure, std::string> measure_for(double min_seconds, const Paths& paths,
                                                const Contender& contender, double value,
                                                const lmx_denoise::Clip& clean,
                                                const lmx_denoise::Clip& noisy, int in_flight);

}  // namespace lumivex::bench::side_by_side
