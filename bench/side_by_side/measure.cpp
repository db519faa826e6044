/*
 * Times one contender at one setting and scores its output. Each run opens its own host, loads the
 * plug-ins, builds the graph, pulls frame 0 alone and then the rest, so no core or graph carries
 * over between runs. Wall and processor clocks are read around the second pull, and PSNR is worked
 * out after both have stopped. A failed step returns its error text at once, with no partial
 * figures.
 */
#include "measure.hpp"

#include <sys/resource.h>

#include <chrono>
#include <utility>

#include "host.hpp"

namespace lumivex::bench::side_by_side {

using Clock = std::chrono::steady_clock;

std::expected<OpenHost, std::string> open_host(const Paths& paths, const lmx_denoise::Clip& noisy) {
  auto host = lmx_denoise::Host::open(paths.core_library, paths.plugin);
  if (!host) return std::unexpected(host.error());
  auto source = (*host)->source(noisy);
  if (!source) return std::unexpected(source.error());
  // Moving the unique_ptr leaves the Host object where it is, so the node pointer taken from it
  // stays valid.
  return OpenHost{.host = std::move(*host), .source = *source};
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Seconds plus microseconds: 2 s and 500000 us give 2.5.
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

std::expected<Measure, std::string> measure(const Paths& paths, const Contender& contender,
                                            double value, const lmx_denoise::Clip& clean,
                                            const lmx_denoise::Clip& noisy, int in_flight) {
  const std::string& plugin = contender.lumivex.empty() ? paths.plugin : contender.lumivex;
  auto host = lmx_denoise::Host::open(paths.core_library, plugin);
  if (!host) return std::unexpected(host.error());
  for (const std::string& plugin : contender.plugins) {
    if (auto loaded = (*host)->load_plugin(plugin); !loaded) {
      return std::unexpected(plugin + ": " + loaded.error());
    }
  }
  auto source = (*host)->source(noisy);
  if (!source) return std::unexpected(source.error());
  // Opening the core and loading plug-ins come before this, so first_frame_s covers building the
  // graph and frame 0 only.
  const auto start = Clock::now();
  auto node = contender.build(**host, *source, value);
  if (!node) return std::unexpected(node.error());
  const int count = static_cast<int>(noisy.frames.size());
  // The frame range requested below and timed_frames both assume one output frame per input frame.
  if ((*host)->info(*node).numFrames != count) {
    return std::unexpected(contender.name + " changed the number of frames");
  }

  lmx_denoise::Clip output;
  output.format = noisy.format;
  auto first = (*host)->frame(*node, 0);
  if (!first) return std::unexpected("frame 0: " + first.error());
  output.frames.push_back(std::move(*first));
  const auto first_done = Clock::now();
  const double cpu_start = process_cpu_seconds();
  // Zero or a negative in_flight falls back to the host's thread count.
  const int window = in_flight > 0 ? in_flight : (*host)->threads();
  auto rest = (*host)->frames(*node, 1, count - 1, window);
  if (!rest) return std::unexpected(rest.error());
  const auto done = Clock::now();
  const double cpu_done = process_cpu_seconds();
  // Frame 0 is already in place, so appending keeps clip order; PSNR covers it although the timing
  // leaves it out.
  for (auto& f : *rest) output.frames.push_back(std::move(f));

  Measure m;
  m.psnr_before = lmx_denoise::psnr(clean, noisy, 0, 0);
  m.psnr_after = lmx_denoise::psnr(clean, output, 0, 0);
  m.first_frame_s = std::chrono::duration<double>(first_done - start).count();
  m.timed_frames = count - 1;
  m.timed_s = std::chrono::duration<double>(done - first_done).count();
  m.cpu_s = cpu_done - cpu_start;
  return m;
}

std::expected<Measure, std::string> measure_for(double min_seconds, const Paths& paths,
                                                const Contender& contender, double value,
                                                const lmx_denoise::Clip& clean,
                                                const lmx_denoise::Clip& noisy, int in_flight) {
  auto total = measure(paths, contender, value, clean, noisy, in_flight);
  // With min_seconds 2 and runs of 0.8 s, the sum goes 0.8, 1.6, 2.4 and stops after three. A
  // failed first run skips the loop and is returned as it is; a later failure discards the sums.
  while (total && total->timed_s < min_seconds) {
    auto again = measure(paths, contender, value, clean, noisy, in_flight);
    if (!again) return again;
    total->timed_frames += again->timed_frames;
    total->timed_s += again->timed_s;
    total->cpu_s += again->cpu_s;
  }
  return total;
}

}  // namespace lumivex::bench::side_by_side
