// The noise measurement's kernels on the CPU adapter in each form, as the
// stream launches them: the block sums (nlm_noise_partial), the matched
// statistics (nlm_temporal_noise_matched, radius 8) and the in-place
// statistics with their quadrant fields (nlm_temporal_noise_stats), on a
// noisy pan across a photograph, in luma (640x360, one lane) and in 4:2:0
// chroma (320x180, two lanes) by default. Per kernel and form: the compile
// (description, pipeline and first launch; run with
// MESA_SHADER_CACHE_DISABLE=true and LUMIVEX_COMPILATION_CACHE=off for a cold
// one) and each later launch waited for on its own, both by the clock and in
// processor milliseconds (every thread of the process; LP_NUM_THREADS=1 keeps
// the driver's work on one thread). The direct form is the kernel as it was
// before the fewer-reads form, which the CPU adapter takes now. Prints
// figures, asserts nothing.
//
//   noise_forms_bench [--size WxH] [--launches N] [--only direct|fewer]
//                     [--kernel partial|matched|stats|none]
// (--kernel and --only make runs to count a kernel's instructions with
// valgrind's callgrind, whatever the machine's load: a launch is the count of
// N + 20 launches less that of N, over 20; the compile is the count with no
// later launch less that of --kernel none and of one launch.)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernels/noise/nlm_noise_partial.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/nlm_temporal_noise_stats.hpp"
#include "lumivex/gpu/client.hpp"
#include "processor_time.hpp"
#include "quality/photo_clip.hpp"

namespace {

using namespace lumivex;
namespace k = core::kernels::noise;
using core::kernels::DeviceForm;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Shape {
  const char* name;
  uint32_t width, height, n;
};

// Two frames of a noisy pan (slot 0 the older), each pixel's lanes taken
// from pans that start apart, so the lanes differ as chroma's do.
std::vector<float> ring_of(const quality::Photo& photo, const Shape& s) {
  std::vector<float> ring(size_t{2} * s.width * s.height * s.n);
  for (uint32_t lane = 0; lane < s.n; ++lane) {
    const auto clean =
        quality::pan_luma(photo, s.width, s.height, 2, 40 + 64 * lane, 60 + 16 * lane, 2, 1);
    const auto noisy = quality::add_noise(clean, 10.0, 7 + lane);
    for (size_t f = 0; f < 2; ++f) {
      for (size_t i = 0; i < noisy.frames[f].size(); ++i) {
        ring[(f * noisy.frames[f].size() + i) * s.n + lane] = noisy.frames[f][i] / 255.0f;
      }
    }
  }
  return ring;
}

// The compile, then `launches` launches each waited for: clock and processor
// milliseconds a launch.
template <class Info, class Args>
bool time_kernel(gpu::GpuClient& client, const char* label, const Info& info, const Args& args,
                 DeviceForm form, int launches) {
  const auto start = Clock::now();
  const double compile_cpu0 = bench::processor_seconds();
  auto spec = core::kernels::kernel_spec(info, form);
  if (!spec) {
    std::printf("  %-28s %-12s %s\n", label, std::string(to_text(form)).c_str(),
                spec.error().chain().c_str());
    return false;
  }
  auto prepared = client.prepare(*spec);
  if (!prepared || !launch(client, *prepared, info, args, form) || !client.wait_all()) {
    std::printf("  %-28s %-12s the launch failed\n", label, std::string(to_text(form)).c_str());
    return false;
  }
  const double compile = ms(Clock::now() - start);
  const double compile_cpu = (bench::processor_seconds() - compile_cpu0) * 1e3;
  const double cpu0 = bench::processor_seconds();
  const auto t0 = Clock::now();
  for (int i = 0; i < launches; ++i) {
    if (!launch(client, *prepared, info, args, form) || !client.wait_all()) return false;
  }
  const double clock = launches > 0 ? ms(Clock::now() - t0) / launches : 0.0;
  const double cpu = launches > 0 ? (bench::processor_seconds() - cpu0) * 1e3 / launches : 0.0;
  std::printf("  %-28s %-12s %8.0f %8.0f %10.2f %10.2f\n", label,
              std::string(to_text(form)).c_str(), compile, compile_cpu, clock, cpu);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Shape> shapes{{"luma", 640, 360, 1}, {"4:2:0 chroma", 320, 180, 2}};
  int launches = 20;  // 0: the compile and its first launch only
  std::vector<DeviceForm> forms{DeviceForm::Direct, DeviceForm::FewerReads};
  std::string only_kernel;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--size") {
      uint32_t w = 0, h = 0;
      if (std::sscanf(v.c_str(), "%ux%u", &w, &h) != 2) return 2;
      shapes = {{"luma", w, h, 1}};
    } else if (a == "--launches") {
      launches = std::max(0, std::atoi(v.c_str()));
    } else if (a == "--kernel") {
      only_kernel = v;
    } else if (a == "--only") {
      forms = {v == "direct" ? DeviceForm::Direct : DeviceForm::FewerReads};
    } else {
      std::printf(
          "usage: noise_forms_bench [--size WxH] [--launches N] [--only direct|fewer] "
          "[--kernel partial|matched|stats|none]\n");
      return 2;
    }
  }
  auto photo = quality::load_kodak("kodim05.ppm");
  if (!photo) {
    std::printf("kodim05.ppm not found in the test data (LUMIVEX_TEST_DATA names its folder)\n");
    return 1;
  }
  auto client = gpu::GpuClient::open(gpu::Backend::Vulkan,
                                     {.kind = gpu::DeviceSelector::Kind::Cpu, .index = 0});
  if (!client) {
    std::printf("no Vulkan CPU adapter: %s\n", client.error().chain().c_str());
    return 0;
  }
  std::printf("%s, %d launches each\n", client->props().name.c_str(), launches);
  for (const Shape& s : shapes) {
    const std::vector<float> values = ring_of(*photo, s);
    auto input = client->upload_bytes(std::as_bytes(std::span(values)));
    const k::NlmNoisePartialInfo partial{.n = s.n,
                                         .width = s.width,
                                         .height = s.height,
                                         .channels = s.n,
                                         .block_x = 32,
                                         .block_y = 8};
    const k::NlmTemporalNoiseMatchedInfo matched{
        .n = s.n, .width = s.width, .height = s.height, .stored_ch = s.n, .radius = 8};
    const k::NlmTemporalNoiseStatsInfo stats{.n = s.n,
                                             .width = s.width,
                                             .height = s.height,
                                             .stored_ch = s.n,
                                             .block = 16,
                                             .luma_fields = s.n == 1};
    const uint64_t blocks = uint64_t{(s.width + 15) / 16} * ((s.height + 15) / 16);
    auto partials = client->alloc_bytes(uint64_t{16} * partial.blocks_x() * partial.blocks_y());
    auto matches = client->alloc_bytes(4 * blocks * matched.record_len());
    auto records = client->alloc_bytes(4 * blocks * stats.record_len());
    if (!input || !partials || !matches || !records) return 1;
    std::printf("\n%s %ux%u\n  %-41s %17s %21s\n  %-28s %-12s %8s %8s %10s %10s\n", s.name, s.width,
                s.height, "", "compile", "a launch", "kernel", "form", "ms", "cpu-ms", "ms",
                "cpu-ms");
    for (DeviceForm form : forms) {
      const auto wanted = [&](const char* kernel) {
        return only_kernel.empty() || only_kernel == kernel;
      };
      // The statistics read each block's match from the matched records:
      // those the matched kernel wrote, or zeros (every block in place) when
      // it is not run.
      const bool ok =
          (!wanted("partial") ||
           time_kernel(*client, "nlm_noise_partial", partial,
                       k::NlmNoisePartialArgs{
                           .input = input->whole(), .partials = partials->whole(), .frame = 1},
                       form, launches)) &&
          (!wanted("matched") ||
           time_kernel(*client, "nlm_temporal_noise_matched", matched,
                       k::NlmTemporalNoiseMatchedArgs{.input = input->whole(),
                                                      .stats = matches->whole(),
                                                      .slot_new = 1,
                                                      .slot_prev = 0},
                       form, launches)) &&
          (!wanted("stats") || time_kernel(*client, "nlm_temporal_noise_stats", stats,
                                           k::NlmTemporalNoiseStatsArgs{.input = input->whole(),
                                                                        .matches = matches->whole(),
                                                                        .stats = records->whole(),
                                                                        .slot_new = 1,
                                                                        .slot_prev = 0},
                                           form, launches));
      if (!ok) return 1;
    }
  }
  return 0;
}
