// The motion search's kernels of NL4D's default on the CPU adapter, in each
// form: the coarse search (the 320x180 level, blocks of 8 every 4 pixels),
// the fine search (640x360, blocks of 16 every 8, seeded, with the
// confidence), radius 4, and the regulariser of the fields they leave, on a
// noisy moving texture (whose ambiguous matches leave most blocks seven
// distinct candidates), and of a smooth field (the texture's motion, one
// block in 13 a pixel off, as a pan's field is). Per launch by the clock
// and in processor milliseconds (every thread of the process), after a
// warm-up launch that pays the driver's compile. Prints figures, asserts
// nothing. --form times one form only and --only the one line so named (the
// searches still run once, untimed, for the fields they leave), so an
// instruction count of one kernel under callgrind is the difference of two
// runs with different --launches.
//
//   motion_match_bench [--size WxH] [--launches N] [--form direct|fewer] [--only LINE]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "kernels/motion/block_match_coarse.hpp"
#include "kernels/motion/block_match_fine.hpp"
#include "kernels/motion/launcher.hpp"
#include "kernels/motion/regularise.hpp"
#include "lumivex/gpu/client.hpp"

namespace {

using namespace lumivex;
namespace k = core::kernels::motion;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

template <class T>
std::optional<gpu::GpuBuffer> upload(gpu::GpuClient& client, const std::vector<T>& v) {
  auto b = client.upload_bytes(std::as_bytes(std::span(v)));
  if (!b) {
    std::printf("upload failed: %s\n", b.error().chain().c_str());
    return std::nullopt;
  }
  return std::move(*b);
}

// A smooth random texture with noise, and the same moved by (3, 1).
struct Planes {
  std::vector<float> centre, neighbour;
};

Planes planes(uint32_t w, uint32_t h) {
  std::mt19937 gen(3);
  std::normal_distribution<float> noise(0.0f, 0.04f);
  const auto texture = [](int32_t x, int32_t y) {
    return 0.5f + 0.25f * std::sin(0.11f * x + 0.05f * y) + 0.2f * std::cos(0.07f * y - 0.03f * x);
  };
  Planes p{.centre = std::vector<float>(size_t{w} * h),
           .neighbour = std::vector<float>(size_t{w} * h)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = size_t{y} * w + x;
      p.centre[i] = texture(int32_t(x), int32_t(y)) + noise(gen);
      p.neighbour[i] = texture(int32_t(x) - 3, int32_t(y) - 1) + noise(gen);
    }
  }
  return p;
}

struct Timing {
  double clock_ms = 0, cpu_ms = 0;
};

// Runs `queue` once to warm up, then `launches` times; per launch.
template <class F>
std::optional<Timing> time_launches(gpu::GpuClient& client, int launches, F&& queue) {
  if (!queue() || !client.wait_all()) return std::nullopt;
  const auto start = Clock::now();
  const double cpu = cpu_seconds();
  for (int i = 0; i < launches; ++i) {
    if (!queue() || !client.wait_all()) return std::nullopt;
  }
  return Timing{.clock_ms = ms(Clock::now() - start) / launches,
                .cpu_ms = 1e3 * (cpu_seconds() - cpu) / launches};
}

void print(const char* kernel, core::kernels::DeviceForm form, const std::optional<Timing>& t) {
  if (!t) {
    std::printf("  %-28s %-15s failed\n", kernel, std::string(to_text(form)).c_str());
    return;
  }
  std::printf("  %-28s %-15s %8.1f ms %8.1f cpu-ms a launch\n", kernel,
              std::string(to_text(form)).c_str(), t->clock_ms, t->cpu_ms);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t w = 640, h = 360;
  int launches = 8;
  std::vector<core::kernels::DeviceForm> forms = {core::kernels::DeviceForm::Direct,
                                                  core::kernels::DeviceForm::FewerReads};
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string next = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%ux%u", &w, &h) != 2) return 2;
    } else if (a == "--launches" && i + 1 < argc) {
      launches = std::atoi(argv[++i]);
    } else if (a == "--form" && (next == "direct" || next == "fewer")) {
      forms = {next == "direct" ? core::kernels::DeviceForm::Direct
                                : core::kernels::DeviceForm::FewerReads};
      ++i;
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::printf(
          "usage: motion_match_bench [--size WxH] [--launches N] [--form direct|fewer] "
          "[--only LINE]\n");
      return 2;
    }
  }
  const auto timed = [&](const std::string& kernel) { return only.empty() || kernel == only; };
  auto client = bench::open_cpu_client();
  if (!client) return 1;
  const uint32_t step = 8, blocks_x = (w + step - 1) / step, blocks_y = (h + step - 1) / step;
  const uint32_t lw = (w + 1) / 2, lh = (h + 1) / 2;
  std::printf("block matching at %ux%u (%ux%u blocks), radius 4, %d launches each\n", w, h,
              blocks_x, blocks_y, launches);
  const Planes full = planes(w, h), level = planes(lw, lh);
  auto c = upload(*client, full.centre), n = upload(*client, full.neighbour);
  auto lc = upload(*client, level.centre), ln = upload(*client, level.neighbour);
  auto mv = upload(*client, std::vector<int32_t>(2 * size_t{blocks_x} * blocks_y, 0));
  auto conf = upload(*client, std::vector<float>(size_t{blocks_x} * blocks_y, 0.0f));
  if (!c || !n || !lc || !ln || !mv || !conf) return 1;
  auto mv_out = upload(*client, std::vector<int32_t>(2 * size_t{blocks_x} * blocks_y, 0));
  std::vector<int32_t> smooth(2 * size_t{blocks_x} * blocks_y);
  for (size_t b = 0; b < smooth.size() / 2; ++b) {
    smooth[2 * b] = b % 13 == 0 ? 2 : 3;
    smooth[2 * b + 1] = 1;
  }
  auto mv_smooth = upload(*client, smooth);
  std::vector<int32_t> pan_seeds(2 * size_t{blocks_x} * blocks_y);
  for (size_t b = 0; b < pan_seeds.size() / 2; ++b) {
    pan_seeds[2 * b] = b % 2 == 0 ? 2 : 4;
    pan_seeds[2 * b + 1] = b % 2 == 0 ? 0 : 2;
  }
  auto mv_still = upload(*client, pan_seeds);
  if (!mv_out || !mv_smooth || !mv_still) return 1;
  k::ClientLauncher launcher(*client);
  for (core::kernels::DeviceForm form : forms) {
    const k::NlmMcBlockMatchCoarseInfo coarse_info{.level_width = lw,
                                                   .level_height = lh,
                                                   .blksize = 8,
                                                   .step = 4,
                                                   .search_radius = 4,
                                                   .level_scale = 2,
                                                   .fine_blocks_x = blocks_x,
                                                   .fine_blocks_y = blocks_y,
                                                   .fine_step = step};
    auto coarse = k::describe(coarse_info, form);
    const k::NlmMcBlockMatchFineInfo fine_info{.write_confidence = true,
                                               .width = w,
                                               .height = h,
                                               .blksize = 16,
                                               .step = step,
                                               .search_radius = 4,
                                               .blocks_x = blocks_x};
    auto fine = k::describe(fine_info, form);
    // NL-means' fine search: the same with the window around no motion.
    k::NlmMcBlockMatchFineInfo still_info = fine_info;
    still_info.still_window = true;
    auto still = k::describe(still_info, form);
    if (!coarse || !fine || !still) {
      std::printf("refused\n");
      return 1;
    }
    const auto search_coarse = [&] {
      return launch(launcher, *coarse,
                    {.centre = lc->whole(), .neighbour = ln->whole(), .mv_field = mv->whole()})
          .has_value();
    };
    const auto search_fine = [&] {
      return launch(launcher, *fine,
                    {.centre = c->whole(),
                     .neighbour = n->whole(),
                     .mv_field = mv->whole(),
                     .confidence = conf->whole(),
                     .sad_noise_floor = 0.5f,
                     .thsad = 8.0f,
                     .use_seed = 1u,
                     .blocks_y = blocks_y})
          .has_value();
    };
    // Seeded as a coarse level of two seeds a pan of (3, 1): even vectors
    // each side of it, (2, 0) and (4, 2) in turn, written again after each
    // search.
    const auto search_still = [&] {
      return launch(launcher, *still,
                    {.centre = c->whole(),
                     .neighbour = n->whole(),
                     .mv_field = mv_still->whole(),
                     .confidence = conf->whole(),
                     .sad_noise_floor = 0.5f,
                     .thsad = 8.0f,
                     .use_seed = 1u,
                     .blocks_y = blocks_y})
                 .has_value() &&
             client->write_bytes(mv_still->whole(), std::as_bytes(std::span(pan_seeds)))
                 .has_value();
    };
    // The searches leave the field the regulariser smooths, timed or not.
    for (const auto& [name, search] :
         {std::pair<const char*, std::function<bool()>>{"nlm_mc_block_match_coarse", search_coarse},
          {"nlm_mc_block_match_fine", search_fine},
          {"nlm_mc_block_match_fine, still window", search_still}}) {
      if (timed(name)) {
        print(name, form, time_launches(*client, launches, search));
      } else if (!search() || !client->wait_all()) {
        return 1;
      }
    }
    const core::kernels::motion::Nl4dMvRegulariseInfo regularise_info{.width = w,
                                                                      .height = h,
                                                                      .blksize = 16,
                                                                      .step = step,
                                                                      .blocks_x = blocks_x,
                                                                      .blocks_y = blocks_y};
    const auto regularise = [&](const gpu::GpuBuffer& field) {
      return time_launches(*client, launches, [&] {
        return core::kernels::motion::launch(*client, regularise_info,
                                             {.centre = c->whole(),
                                              .neighbour = n->whole(),
                                              .mv_in = field.whole(),
                                              .mv_out = mv_out->whole(),
                                              .confidence_out = conf->whole(),
                                              .lambda_pixel = 0.02f,
                                              .sad_noise_floor = 0.5f,
                                              .thsad = 8.0f},
                                             form)
            .has_value();
      });
    };
    for (const auto& [name, field] :
         {std::pair<const char*, const gpu::GpuBuffer*>{"nl4d_mv_regularise", &*mv},
          {"nl4d_mv_regularise, smooth", &*mv_smooth}}) {
      if (timed(name)) print(name, form, regularise(*field));
    }
  }
  return 0;
}
