// The separable NL-means road (patch radius 9) on the Vulkan CPU adapter:
// launches per output frame, frames per second at 640x360 spatially and with
// a temporal window, the share of time spent outside kernels, and what one
// launch costs the host, queued through a prepared kernel or through a kernel
// description (which the runtime keys on every launch). Prints figures;
// asserts nothing.
//
// Frames run two ways: pipelined as the facade drives a stream (the next
// frame's kernels are queued before the previous frame is collected), and
// serial (push, submit, wait), where the device is idle while the host queues,
// so the queueing time over the total is the share outside kernels.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "kernels/nlmeans/nlm_accumulate.hpp"
#include "kernels/nlmeans/nlm_distance.hpp"
#include "kernels/nlmeans/nlm_distance_pair.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum_pair.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"
#include "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp"
#include "lumivex/gpu/client.hpp"
#include "streams/nlmeans/denoiser.hpp"
#include "streams/nlmeans/main_pass_separable.hpp"

namespace {

namespace gpu = lumivex::gpu;
namespace kernels = lumivex::core::kernels::nlmeans;
using lumivex::bench::Clock;
using lumivex::bench::collect;
using lumivex::bench::open_cpu_client;
using lumivex::bench::seconds;
using lumivex::core::PlaneView;
using lumivex::core::model::NlmParams;
using lumivex::core::settings::Depth;
using lumivex::core::streams::Pending;
using lumivex::core::streams::nlmeans::NlmDenoiser;

// One denoiser and the single 8-bit plane that is pushed as every frame. Because the plane never
// changes, differences between runs come from the radii and the frame size rather than from the
// picture.
struct Stream {
  std::unique_ptr<NlmDenoiser> denoiser;
  std::vector<uint8_t> plane;
};

// Builds a denoiser whose patch radius is fixed at 9, the radius this bench measures, and leaves
// the search and temporal radii to the caller. The result is nullopt when the denoiser can't be
// made or a priming push fails, and the callers then give up their figure without printing it.
std::optional<Stream> make_stream(uint32_t width, uint32_t height, uint32_t temporal_radius,
                                  uint32_t search_radius) {
  NlmParams params;
  params.temporal_radius = temporal_radius;
  params.search_radius = search_radius;
  params.patch_radius = 9;
  params.strength = 10.0f;
  auto denoiser = lumivex::bench::make_denoiser(params, width, height);
  if (!denoiser) return std::nullopt;
  // A fixed seed gives the same noise on every run, so figures from two runs compare like with
  // like.
  std::mt19937 rng(7);
  Stream s{.denoiser = std::move(denoiser),
           .plane = lumivex::bench::noisy_plane(rng, width, height)};
  // Fill the window so every later push yields an output.
  for (uint32_t i = 0; i < temporal_radius; ++i) {
    // These pushes are not followed by a submit, so priming queues no output to collect. With
    // temporal radius 0 the loop does not run at all; with radius 8 it pushes the plane eight
    // times.
    const PlaneView planes[] = {s.plane};
    if (!s.denoiser->push_frame_wire(planes, Depth::Eight)) return std::nullopt;
  }
  return s;
}

// Pushes the stream's own plane and submits through the shared bench helper, which hands back the
// pending output in `out`. False means failure. The caller has to collect `out` itself, and when
// it does so decides whether a frame counts as pipelined or serial.
bool push_and_submit(Stream& s, std::optional<Pending>& out) {
  const PlaneView planes[] = {s.plane};
  return lumivex::bench::push_and_submit(*s.denoiser, planes, out);
}

// Frames per second, pipelined and serial, and the serial share outside
// kernels.
void frame_rates(const char* name, uint32_t temporal_radius, uint32_t search_radius, int frames) {
  // The same stream serves both measurements: the warm-up first, then the pipelined pass, then the
  // serial pass. With radius 1 and 4 frames that makes 1 priming push, 1 warm-up, 4 pipelined and
  // 4 serial, 10 pushes in all.
  auto s = make_stream(640, 360, temporal_radius, search_radius);
  if (!s) return;
  std::optional<Pending> in_flight;
  std::optional<Pending> next;
  if (!push_and_submit(*s, next)) return;  // compiles and warms up
  if (!collect(next)) return;
  // Taken after the warm-up has been collected, so neither its launches nor its compile time enter
  // the figures.
  const auto before = s->denoiser->client().stats();
  const auto start = Clock::now();
  for (int f = 0; f < frames; ++f) {
    // The new frame is queued before the previous one is collected, so the device has work while
    // the host queues. Swapping these two steps would turn this into the serial measurement. In
    // the first round `in_flight` is still empty.
    if (!push_and_submit(*s, next)) return;
    if (!collect(in_flight)) return;
    in_flight = std::move(next);
  }
  // The last frame is still in flight when the loop ends. Collecting it before the clock is read
  // makes the span cover all `frames` outputs.
  if (!collect(in_flight)) return;
  const double pipelined = seconds(Clock::now() - start);
  // Read before the serial pass starts, so the difference holds the launches of the pipelined
  // frames alone.
  const auto after = s->denoiser->client().stats();

  Clock::duration host{}, total{};
  for (int f = 0; f < frames; ++f) {
    // The previous frame has been collected by now, so the device is idle and t1 - t0 is purely
    // the host pushing and submitting. `total` starts from the same t0 and therefore includes
    // `host`, which keeps the share at or below 100%.
    const auto t0 = Clock::now();
    std::optional<Pending> pending;
    if (!push_and_submit(*s, pending)) return;
    const auto t1 = Clock::now();
    if (!collect(pending)) return;
    host += t1 - t0;
    total += Clock::now() - t0;
  }
  // Launches per frame are counted in the pipelined pass but also divide the serial pass's host
  // time below, which relies on both passes queueing the same number per frame. For example, 12 ms
  // of host time over 6 frames of 1000 launches is 2 us per launch.
  const double launches = double(after.launches - before.launches) / frames;
  std::printf(
      "%-22s %6.0f launches/frame  %6.2f fps pipelined  %6.2f fps serial  outside kernels "
      "%5.1f%%  (%.1f us per launch queued)\n",
      name, launches, frames / pipelined, frames / seconds(total),
      100.0 * seconds(host) / seconds(total), 1e6 * seconds(host) / (launches * frames));
}

// Host time of queueing one output frame of many launches on a tiny frame,
// where the device's work is negligible.
void queue_cost(uint32_t temporal_radius, uint32_t search_radius) {
  auto s = make_stream(64, 32, temporal_radius, search_radius);
  if (!s) return;
  constexpr int kFrames = 4;
  std::optional<Pending> pending;
  // One frame is run and collected before the counters and clocks start, so first-use costs stay
  // out of the averages.
  if (!push_and_submit(*s, pending) || !collect(pending)) return;
  Clock::duration host{}, total{};
  const auto before = s->denoiser->client().stats();
  for (int f = 0; f < kFrames; ++f) {
    const auto t0 = Clock::now();
    if (!push_and_submit(*s, pending)) return;
    // The host's share is read before collecting and the whole frame's after it, both from t0, so
    // the second figure contains the first.
    host += Clock::now() - t0;
    if (!collect(pending)) return;
    total += Clock::now() - t0;
  }
  const auto after = s->denoiser->client().stats();
  // This is the measured count, printed beside what separable_launch_count returns for the same
  // radii so that the two can be compared. The measured count is also the divisor for both
  // per-launch times.
  const double launches = double(after.launches - before.launches) / kFrames;
  // On a frame this small the device time is mostly the driver's fixed cost
  // of a dispatch.
  std::printf(
      "r %u, S %u, 64x32: %6.0f launches/frame (pass %llu), queued in %7.2f ms (%5.2f us per "
      "launch), frame done in %8.2f ms (%6.1f us per launch), %.1f submits per frame\n",
      temporal_radius, search_radius, launches,
      static_cast<unsigned long long>(
          lumivex::core::streams::nlmeans::separable_launch_count(temporal_radius, search_radius)),
      1e3 * seconds(host) / kFrames, 1e6 * seconds(host) / kFrames / launches,
      1e3 * seconds(total) / kFrames, 1e6 * seconds(total) / kFrames / launches,
      double(after.submits - before.submits) / kFrames);
}

// One kernel queued many times through its prepared form and through its
// description.
void launch_paths() {
  auto client = open_cpu_client();
  if (!client) return;
  constexpr uint32_t kW = 64, kH = 32;
  constexpr int kLaunches = 4000;
  const kernels::NlmDistanceInfo info{.n = 1, .width = kW, .height = kH, .channels = 1};
  // Room for three frames of 64x32 at 4 bytes a pixel, 24576 bytes. The launches below address
  // frames 0, 1 and 2 of it, so a smaller ring would put the last one out of range.
  auto ring = client->alloc_bytes(uint64_t{kW} * kH * 4 * 3);
  auto plane = client->alloc_bytes(uint64_t{kW} * kH * 4);
  auto spec = kernel_spec(info);
  if (!ring || !plane || !spec) return;
  auto prepared = client->prepare(*spec);
  if (!prepared) return;
  const gpu::BufferView in = ring->whole(), out = plane->whole();
  // The device runs earlier batches while the host queues later ones, so the
  // paths take turns over a few rounds and each keeps its best round.
  auto time_once = [&](auto&& one) {
    // Drains the queue first, so that work left by the previous path does not slow this one.
    if (!client->wait_all()) return 0.0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kLaunches; ++i) {
      if (!one(i)) return 0.0;
    }
    // The clock is read before the final wait, so the time left for the device to finish is not
    // counted; only the queueing is.
    const double host = seconds(Clock::now() - t0);
    if (!client->wait_all()) return 0.0;
    return 1e6 * host / kLaunches;
  };
  auto via_prepared = [&](int i) {
    // The x offset cycles through -3 to 3 (i = 0 gives -3, i = 6 gives 3, i = 7 gives -3 again),
    // so scalars change between launches while the kernel's description stays the same. All three
    // paths use the same values, which keeps them comparable.
    return launch(*client, *prepared, info,
                  {.ring = in, .dist = out, .frame_t = 0, .frame_q = 1, .q_x = i % 7 - 3, .q_y = 2})
        .has_value();
  };
  auto via_description = [&](int i) {
    // Passes no prepared kernel, so the description is built from `info` on each call.
    return launch(*client, info,
                  {.ring = in, .dist = out, .frame_t = 0, .frame_q = 1, .q_x = i % 7 - 3, .q_y = 2})
        .has_value();
  };
  const gpu::PreparedKernel& k = *prepared;
  // Calls the client directly, without the kernel's own launch helper. The grid, the order of the
  // bindings and the order and signedness of the scalars are written out by hand, so they must be
  // kept in step with the kernel and with kW and kH.
  auto bare = [&](int i) {
    const std::array bindings{in, out};
    const std::array<gpu::ScalarValue, 4> scalars{0u, 1u, int32_t(i % 7 - 3), int32_t(2)};
    return client->launch(k, gpu::LaunchGrid{.x = 2, .y = 4, .z = 1}, bindings, scalars)
        .has_value();
  };
  double best[3] = {1e9, 1e9, 1e9};
  for (int round = 0; round < 4; ++round) {
    best[0] = std::min(best[0], time_once(via_prepared));
    best[1] = std::min(best[1], time_once(via_description));
    best[2] = std::min(best[2], time_once(bare));
  }
  // What a launch through the description adds before the client looks the
  // kernel up: building the description and digesting its key.
  double describe = 0.0;
  // `describe` is overwritten each round, so the second round's figure is the one printed and the
  // first serves as a warm-up.
  for (int round = 0; round < 2; ++round) {
    const auto t0 = Clock::now();
    uint64_t sink = 0;
    for (int i = 0; i < kLaunches; ++i) {
      auto s = kernel_spec(info);
      if (s) sink += s->key().low;
    }
    describe = 1e6 * seconds(Clock::now() - t0) / kLaunches;
    // Using `sink` in a visible effect keeps the compiler from dropping the loop whose time is
    // being measured.
    if (sink == 1) std::printf(" ");
  }
  std::printf(
      "nlm_distance queued %d times: %.2f us per launch prepared, %.2f us through its "
      "description, %.2f us bare client call; describing and keying alone %.2f us\n",
      kLaunches, best[0], best[1], best[2], describe);

  // The pair road's last kernel binds eight buffers (two of them the same
  // placeholder): what a launch costs as its bindings grow.
  const kernels::NlmVweightPairAccumulateInfo pair{.n = 1,
                                                   .use_confidence = false,
                                                   .width = kW,
                                                   .height = kH,
                                                   .patch_radius = 9,
                                                   .block_x = 32,
                                                   .block_y = 8,
                                                   .step = 1,
                                                   .blocks_x = 1,
                                                   .blocks_y = 1};
  auto pair_spec = kernel_spec(pair);
  // A failed description is passed on as the kernel's own error, so the single check below covers
  // both steps.
  auto pair_kernel = pair_spec
                         ? client->prepare(*pair_spec, alias_mask(pair))
                         : gpu::GpuResult<gpu::PreparedKernel>(std::unexpected(pair_spec.error()));
  auto accum = client->alloc_bytes(uint64_t{kW} * kH * 4);
  auto sums = client->alloc_bytes(uint64_t{kW} * kH * 4);
  auto maxima = client->alloc_bytes(uint64_t{kW} * kH * 4);
  auto placeholder = client->alloc_bytes(4);
  if (!pair_kernel || !accum || !sums || !maxima || !placeholder) return;
  // With use_confidence false the launch still takes two confidence views, and one 4-byte buffer
  // fills both slots.
  const gpu::BufferView conf = placeholder->whole();
  // Both sums read the buffer that the distance launches wrote. Only queueing time is measured, so
  // the pixel values don't matter here.
  auto eight = [&](int i) {
    return launch(*client, *pair_kernel, pair,
                  {.hsum_fwd = out,
                   .hsum_bwd = out,
                   .input = in,
                   .accum = accum->whole(),
                   .weight_sum = sums->whole(),
                   .max_weight = maxima->whole(),
                   .conf_fwd = conf,
                   .conf_bwd = conf,
                   .frame_fwd = 0,
                   .frame_bwd = 2,
                   .q_x = i % 7 - 3,
                   .q_y = 1,
                   .h2_inv_norm = 0.5f,
                   .noise_offset = 0.0f,
                   .keep_fwd = 1.0f,
                   .keep_bwd = 1.0f})
        .has_value();
  };
  double best_eight = 1e9;
  for (int round = 0; round < 4; ++round) best_eight = std::min(best_eight, time_once(eight));
  std::printf("nlm_vweight_pair_accumulate (8 bindings) queued %d times: %.2f us per launch\n",
              kLaunches, best_eight);
}

// Device time of each kernel of the road at 640x360 (one luma lane, patch
// radius 9): the kernels dominate the frame on the CPU adapter.
void kernel_times() {
  auto client = open_cpu_client();
  if (!client) return;
  constexpr uint32_t kW = 640, kH = 360, kP = 9;
  constexpr int kRuns = 12;
  const uint64_t plane_bytes = uint64_t{kW} * kH * 4;
  // Three frames, so that the pair kernels can take frame 1 as the centre with 0 and 2 on either
  // side.
  auto ring = client->alloc_bytes(plane_bytes * 3);
  std::vector<gpu::GpuBuffer> planes;
  for (int i = 0; i < 8; ++i) {
    auto b = client->alloc_bytes(plane_bytes);
    if (!b) return;
    planes.push_back(*b);
  }
  auto placeholder = client->alloc_bytes(4);
  if (!ring || !placeholder) return;
  // The planes form a chain: 0 holds distances, 1 horizontal sums, 2 weights, 3 to 5 the
  // accumulator, weight sum and maximum. Planes 6 and 7 are the backward distances and sums of the
  // pair kernels. Each kernel reads what an earlier one wrote, so the order of the calls below
  // matters.
  auto v = [&](int i) { return planes[static_cast<size_t>(i)].whole(); };
  const gpu::BufferView frames = ring->whole(), conf = placeholder->whole();
  // Unlike the timing in launch_paths, the clock stops after the wait, so the mean covers device
  // work as well as queueing: 12 runs in 60 ms print as 5.00 ms. A kernel that fails prints no
  // line, and the next one is still tried.
  auto time = [&](const char* name, auto&& one) {
    if (!one() || !client->wait_all()) return;  // compiles
    const auto t0 = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
      if (!one()) return;
    }
    if (!client->wait_all()) return;
    std::printf("  %-28s %7.2f ms\n", name, 1e3 * seconds(Clock::now() - t0) / kRuns);
  };
  std::printf("device time per launch at %ux%u, patch radius %u:\n", kW, kH, kP);
  // Target and compared frame are both frame 1, the spatial case; the pair version further down
  // compares frame 1 with two other frames.
  time("nlm_distance", [&] {
    return launch(*client,
                  kernels::NlmDistanceInfo{.n = 1, .width = kW, .height = kH, .channels = 1},
                  {.ring = frames, .dist = v(0), .frame_t = 1, .frame_q = 1, .q_x = 2, .q_y = -1})
        .has_value();
  });
  time("nlm_horizontal_sum", [&] {
    return launch(*client,
                  kernels::NlmHorizontalSumInfo{
                      .width = kW, .height = kH, .patch_radius = kP, .block_x = 32, .block_y = 8},
                  {.input = v(0), .output = v(1)})
        .has_value();
  });
  time("nlm_vertical_weight", [&] {
    return launch(*client,
                  kernels::NlmVerticalWeightInfo{
                      .width = kW, .height = kH, .patch_radius = kP, .block_x = 32, .block_y = 8},
                  {.input = v(1), .output = v(2), .h2_inv_norm = 0.01f, .noise_offset = 0.0f})
        .has_value();
  });
  // The same weight plane is bound for both directions, since both read from frame 1 here.
  time("nlm_accumulate", [&] {
    return launch(*client, kernels::NlmAccumulateInfo{.n = 1, .width = kW, .height = kH},
                  {.input = frames,
                   .accum = v(3),
                   .weight_sum = v(4),
                   .weights_fwd = v(2),
                   .weights_bwd = v(2),
                   .max_weight = v(5),
                   .frame_fwd = 1,
                   .frame_bwd = 1,
                   .q_x = 2,
                   .q_y = -1})
        .has_value();
  });
  time("nlm_distance_pair", [&] {
    return launch(*client,
                  kernels::NlmDistancePairInfo{.n = 1, .width = kW, .height = kH, .channels = 1},
                  {.ring = frames,
                   .dist_fwd = v(0),
                   .dist_bwd = v(6),
                   .frame_t = 1,
                   .frame_fwd = 0,
                   .frame_bwd = 2,
                   .q_x = 2,
                   .q_y = -1})
        .has_value();
  });
  time("nlm_horizontal_sum_pair", [&] {
    return launch(*client,
                  kernels::NlmHorizontalSumPairInfo{
                      .width = kW, .height = kH, .patch_radius = kP, .block_x = 32, .block_y = 8},
                  {.input_fwd = v(0), .input_bwd = v(6), .output_fwd = v(1), .output_bwd = v(7)})
        .has_value();
  });
  time("nlm_vweight_pair_accumulate", [&] {
    return launch(*client,
                  kernels::NlmVweightPairAccumulateInfo{.n = 1,
                                                        .use_confidence = false,
                                                        .width = kW,
                                                        .height = kH,
                                                        .patch_radius = kP,
                                                        .block_x = 32,
                                                        .block_y = 8,
                                                        .step = 1,
                                                        .blocks_x = 1,
                                                        .blocks_y = 1},
                  {.hsum_fwd = v(1),
                   .hsum_bwd = v(7),
                   .input = frames,
                   .accum = v(3),
                   .weight_sum = v(4),
                   .max_weight = v(5),
                   .conf_fwd = conf,
                   .conf_bwd = conf,
                   .frame_fwd = 0,
                   .frame_bwd = 2,
                   .q_x = 2,
                   .q_y = -1,
                   .h2_inv_norm = 0.01f,
                   .noise_offset = 0.0f,
                   .keep_fwd = 1.0f,
                   .keep_bwd = 1.0f})
        .has_value();
  });
}

}  // namespace

// Each section returns quietly on failure, so a missing line in the output is the sign of it; the
// exit code is 0 either way.
int main() {
  std::printf("separable NL-means, patch radius 9, Vulkan CPU adapter\n");
  launch_paths();
  queue_cost(0, 8);
  queue_cost(2, 8);
  queue_cost(8, 8);
  kernel_times();
  // The label is only printed; the numbers after it set the temporal radius, the search radius and
  // the frame count, so both must be edited together.
  frame_rates("640x360 spatial S 2", 0, 2, 6);
  frame_rates("640x360 r 1, S 2", 1, 2, 4);
  frame_rates("640x360 r 2, S 2", 2, 2, 3);
  return 0;
}
