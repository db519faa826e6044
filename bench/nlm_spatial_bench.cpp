// Frames per second of spatial NL-means (patch radius 4, search radius 2) at
// 640x360 on the Vulkan CPU adapter, for a luma stream, a chroma stream (4:2:0
// planes of 320x180) and both side by side, and the share of the time spent
// outside kernels. Prints figures; asserts nothing.
//
// Two runs per case: pipelined as the facade drives a stream (the next
// frame's kernels are queued before the previous frame is collected), and
// serial (push, submit, wait), where the device is idle while the host works,
// so the time not spent waiting is the time outside kernels.
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace {

using lumivex::bench::Clock;
using lumivex::bench::collect;
using lumivex::bench::seconds;
using lumivex::core::PlaneView;
using lumivex::core::model::NlmParams;
using lumivex::core::settings::StreamKind;
using lumivex::core::streams::Pending;
using lumivex::core::streams::nlmeans::NlmDenoiser;

constexpr int kWarmup = 2;
constexpr int kFrames = 8;

struct Stream {
  std::unique_ptr<NlmDenoiser> denoiser;
  std::vector<std::vector<uint8_t>> planes;  // one noisy frame of its planes
};

std::optional<Stream> make_stream(StreamKind kind) {
  const NlmParams params = lumivex::bench::figure_params(kind, 0);
  const auto [width, height] = lumivex::bench::figure_plane(kind);
  Stream s{.denoiser = lumivex::bench::make_denoiser(params, width, height), .planes = {}};
  if (!s.denoiser) return std::nullopt;
  std::mt19937 rng(7);
  for (uint32_t c = 0; c < params.channels(); ++c) {
    s.planes.push_back(lumivex::bench::noisy_plane(rng, width, height));
  }
  return s;
}

bool push_and_submit(Stream& s, std::optional<Pending>& out) {
  const std::vector<PlaneView> views(s.planes.begin(), s.planes.end());
  return lumivex::bench::push_and_submit(*s.denoiser, views, out);
}

void run_case(const char* name, std::vector<Stream>& streams) {
  const size_t n = streams.size();
  // Pipelined: each stream keeps one frame in flight while the next is queued.
  std::vector<std::optional<Pending>> in_flight(n);
  Clock::time_point start;
  for (int f = 0; f < kWarmup + kFrames; ++f) {
    if (f == kWarmup) start = Clock::now();
    std::vector<std::optional<Pending>> next(n);
    for (size_t i = 0; i < n; ++i) {
      if (!push_and_submit(streams[i], next[i])) return;
    }
    for (size_t i = 0; i < n; ++i) {
      if (!collect(in_flight[i])) return;
      in_flight[i] = std::move(next[i]);
    }
  }
  for (auto& p : in_flight) {
    if (!collect(p)) return;
  }
  const double pipelined = seconds(Clock::now() - start);

  // Serial: the device works only while the host waits.
  Clock::duration host{}, total{};
  for (int f = 0; f < kFrames; ++f) {
    const auto t0 = Clock::now();
    std::vector<std::optional<Pending>> pending(n);
    for (size_t i = 0; i < n; ++i) {
      if (!push_and_submit(streams[i], pending[i])) return;
    }
    const auto t1 = Clock::now();
    for (auto& p : pending) {
      if (!collect(p)) return;
    }
    const auto t2 = Clock::now();
    host += t1 - t0;
    total += t2 - t0;
  }
  uint64_t launches = 0, submits = 0;
  for (auto& s : streams) {
    launches += s.denoiser->client().stats().launches;
    submits += s.denoiser->client().stats().submits;
  }
  const int frames_run = 2 * kFrames + kWarmup;
  std::printf(
      "%-11s %7.2f fps pipelined  %7.2f fps serial  outside kernels %5.1f%%  "
      "(%.1f launches, %.1f submits per frame)\n",
      name, kFrames / pipelined, kFrames / seconds(total), 100.0 * seconds(host) / seconds(total),
      double(launches) / frames_run, double(submits) / frames_run);
}

}  // namespace

int main() {
  std::printf("spatial NL-means, patch radius 4, search radius 2, %ux%u, 8-bit wire, %d frames\n",
              lumivex::bench::kFigureWidth, lumivex::bench::kFigureHeight, kFrames);
  struct Case {
    const char* name;
    std::vector<StreamKind> kinds;
  };
  const Case cases[] = {
      {.name = "luma", .kinds = {StreamKind::Luma}},
      {.name = "chroma", .kinds = {StreamKind::Chroma}},
      {.name = "lumachroma", .kinds = {StreamKind::Luma, StreamKind::Chroma}},
  };
  for (const Case& c : cases) {
    std::vector<Stream> streams;
    for (StreamKind kind : c.kinds) {
      auto s = make_stream(kind);
      if (!s) return 0;
      streams.push_back(std::move(*s));
    }
    run_case(c.name, streams);
  }
  return 0;
}
