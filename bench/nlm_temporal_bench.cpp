// Frames per second of fused temporal NL-means at 640x360 on the Vulkan CPU
// adapter, for temporal radius 1 and 2 beside the spatial figure (radius 0),
// with the spatial benchmark's patch radius 4 and search radius 2: a luma
// stream, and luma with 4:2:0 chroma (planes of 320x180) side by side.
// Frames are pipelined as the facade drives a stream: the next frame's
// kernels are queued before the previous frame is collected. Prints figures;
// asserts nothing.
#include <cstdio>
#include <optional>
#include <vector>

#include "bench_support.hpp"
#include "streams/nlmeans/denoiser.hpp"

namespace {

using lumivex::bench::Clock;
using lumivex::bench::collect;
using lumivex::core::settings::StreamKind;
using lumivex::core::streams::Pending;

constexpr int kWarmup = 3;
constexpr int kFrames = 8;
constexpr int kDistinctFrames = 4;

void run_case(const char* name, uint32_t radius, const std::vector<StreamKind>& kinds) {
  std::vector<lumivex::bench::FrameLoop> streams;
  for (StreamKind kind : kinds) {
    auto s = lumivex::bench::make_frame_loop(lumivex::bench::figure_params(kind, radius),
                                             kDistinctFrames, 7);
    if (!s) return;
    streams.push_back(std::move(*s));
  }
  const size_t n = streams.size();
  std::vector<std::optional<Pending>> in_flight(n);
  Clock::time_point start;
  uint64_t launches_before = 0;
  for (int f = 0; f < kWarmup + kFrames; ++f) {
    if (f == kWarmup) {
      start = Clock::now();
      for (auto& s : streams) launches_before += s.denoiser->client().stats().launches;
    }
    std::vector<std::optional<Pending>> next(n);
    for (size_t i = 0; i < n; ++i) {
      if (!streams[i].push_next(f, next[i])) return;
    }
    for (size_t i = 0; i < n; ++i) {
      if (!collect(in_flight[i])) return;
      in_flight[i] = std::move(next[i]);
    }
  }
  for (auto& p : in_flight) {
    if (!collect(p)) return;
  }
  const double elapsed = lumivex::bench::seconds(Clock::now() - start);
  uint64_t launches = 0;
  for (auto& s : streams) launches += s.denoiser->client().stats().launches;
  std::printf("%-11s r %u  %7.2f fps  (%.1f launches per frame)\n", name, radius, kFrames / elapsed,
              double(launches - launches_before) / kFrames);
}

}  // namespace

int main() {
  std::printf(
      "fused NL-means, patch radius 4, search radius 2, %ux%u, 8-bit wire, %d frames after %d "
      "warm-up frames\n",
      lumivex::bench::kFigureWidth, lumivex::bench::kFigureHeight, kFrames, kWarmup);
  for (uint32_t radius : {0u, 1u, 2u}) run_case("luma", radius, {StreamKind::Luma});
  for (uint32_t radius : {0u, 1u, 2u}) {
    run_case("lumachroma", radius, {StreamKind::Luma, StreamKind::Chroma});
  }
  return 0;
}
