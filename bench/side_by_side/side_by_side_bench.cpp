// Side by side with what users run instead: lumivex NLMeans and NL4D, the OpenCL
// NL-means peer (on the CPU through PoCL), MVTools' Degrain1 and Degrain2 and
// the collaborative CPU peers' V-BM3D,
// through the real VapourSynth core on the same noisy pans across the
// photographs of data/, luma only. Prints, per frame size, the PSNR
// gain and frames per second (by the clock and per second of processor time)
// of each filter at its best strength (swept on the first size, kept for the
// others), and the ratios the speed work is judged by; with the temporal
// filters, also NL4D's start (its creation, and creation plus the first
// frame, with every cache empty and then warm). With --only orders, what the
// order of requests costs each lumivex call instead (orders.hpp), beside an
// older build with --before. Prints figures; asserts nothing. Run through
// bench/side_by_side/run, which fetches the pinned peers first.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "contenders.hpp"
#include "measure.hpp"
#include "opencl_version.hpp"
#include "orders.hpp"
#include "start.hpp"
#include "synth.hpp"

namespace {

using namespace lumivex::bench::side_by_side;
using lmx_denoise::SyntheticClip;
using lmx_denoise::SynthOptions;

struct Size {
  int width, height, frames;
};

struct Options {
  // 24 frames at 640x360, so that NL4D's lead-in passes, run for the first
  // frame (which is not timed), do not flatter its rate.
  std::vector<Size> sizes = {{.width = 640, .height = 360, .frames = 24},
                             {.width = 1920, .height = 1080, .frames = 8}};
  std::string peers = LMX_SIDE_BY_SIDE_PEERS;
  std::string data = LMX_SIDE_BY_SIDE_DATA;
  Paths paths{.core_library = LMX_SIDE_BY_SIDE_CORE_LIBRARY, .plugin = LMX_SIDE_BY_SIDE_PLUGIN};
  double sigma = 10;
  int step_x = 2, step_y = 1;
  int in_flight = 0;
  double min_seconds = 3;
  bool spatial = true, temporal = true, refine = true;
  bool collaborative_only = false;  // NL4D beside Degrain2 and V-BM3D only
  bool nlmeans_only = false;        // NLMeans beside the OpenCL peer only (spatial, radius 1), and
                                    // at radius 2 and its default call
  std::vector<std::vector<std::string>> lmx_extra;  // more lumivex temporal contenders
  std::string before;  // an older liblumivex.so timed beside the built one
  int start_runs = 2;  // NL4D's start measured warm this often after the cold run; 0: not at all
  bool start_child = false;  // this process is a start child (start.hpp)
  bool start_only = false;   // NL4D's start alone
  bool sizes_given = false;
  bool orders_only = false;              // the request orders of each lumivex call
  int order_runs = 1;                    // runs of each order, the median printed
  std::vector<std::string> order_calls;  // the calls to measure (empty: all)
  // This process is an order child: the call and the order (orders.hpp).
  std::string order_call, order_name;
};

void usage(FILE* to) {
  std::fprintf(
      to,
      "usage: side_by_side_bench [options]\n"
      "  --sizes WxH:N,...   frame sizes and frame counts (default 640x360:24,1920x1080:8);\n"
      "                      strengths are swept on the first and kept for the others\n"
      "  --only spatial|temporal|nl4d|nlmeans|start|orders   (nl4d: NL4D beside\n"
      "                      Degrain2 and V-BM3D; nlmeans: NLMeans spatial and at radius\n"
      "                      1 beside the OpenCL peer, at radius 2 and its default call;\n"
      "                      start: NL4D's start alone; orders: each lumivex call's\n"
      "                      request orders, on the first size, 640x360:12 unless given)\n"
      "  --order-runs N      orders: runs of each order, the median printed (default 1)\n"
      "  --order-call NAME   orders: only this call (\"NL4D default\", \"NLMeans default\",\n"
      "                      \"NL4D luma\"), repeatable\n"
      "  --lmx 'k=v ...'     one more lumivex NLMeans contender (its arguments replace\n"
      "                      the defaults r1 S2 P4 fast), repeatable\n"
      "  --in-flight N       frames requested at a time (default: the core's threads)\n"
      "  --no-refine         sweep the listed strengths only\n"
      "  --start-runs N      NL4D's start: warm runs after the cold one (default 2; 0: skip)\n"
      "  --min-seconds S     time each best setting over at least S seconds (default 3)\n"
      "  --sigma S           noise, 8-bit code values (default 10)\n"
      "  --plugin PATH       liblumivex.so (default: the built one)\n"
      "  --before PATH       an older liblumivex.so: each lumivex contender runs again\n"
      "                      on it at the same strength, and the ratios compare them\n"
      "  --peers DIR         where fetch-peers unpacked the peers (default %s)\n"
      "  --data DIR          the test data folder (default %s)\n",
      LMX_SIDE_BY_SIDE_PEERS, LMX_SIDE_BY_SIDE_DATA);
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "-h" || a == "--help") {
      usage(stdout);
      std::exit(0);
    } else if (a == "--sizes" && has_value) {
      o.sizes.clear();
      o.sizes_given = true;
      std::istringstream in(argv[++i]);
      for (std::string item; std::getline(in, item, ',');) {
        Size s{};
        if (std::sscanf(item.c_str(), "%dx%d:%d", &s.width, &s.height, &s.frames) != 3 ||
            s.frames < 2) {
          return false;
        }
        o.sizes.push_back(s);
      }
    } else if (a == "--only" && has_value) {
      const std::string v = argv[++i];
      o.nlmeans_only = v == "nlmeans";
      o.spatial = v == "spatial" || o.nlmeans_only;
      o.temporal = v == "temporal" || v == "nl4d" || o.nlmeans_only;
      o.collaborative_only = v == "nl4d";
      o.start_only = v == "start";
      o.orders_only = v == "orders";
    } else if (a == "--lmx" && has_value) {
      o.lmx_extra.push_back(words(argv[++i]));
    } else if (a == "--in-flight" && has_value) {
      o.in_flight = std::atoi(argv[++i]);
    } else if (a == "--min-seconds" && has_value) {
      o.min_seconds = std::atof(argv[++i]);
    } else if (a == "--no-refine") {
      o.refine = false;
    } else if (a == "--start-runs" && has_value) {
      o.start_runs = std::atoi(argv[++i]);
    } else if (a == "--order-runs" && has_value) {
      o.order_runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--order-call" && has_value) {
      o.order_calls.push_back(argv[++i]);
    } else if (a == "--orders-child" && i + 2 < argc) {
      o.order_call = argv[++i];
      o.order_name = argv[++i];
    } else if (a == "--start-child") {
      o.start_child = true;
    } else if (a == "--sigma" && has_value) {
      o.sigma = std::atof(argv[++i]);
    } else if (a == "--plugin" && has_value) {
      o.paths.plugin = argv[++i];
    } else if (a == "--before" && has_value) {
      o.before = argv[++i];
    } else if (a == "--peers" && has_value) {
      o.peers = argv[++i];
    } else if (a == "--data" && has_value) {
      o.data = argv[++i];
    } else {
      return false;
    }
  }
  return !o.sizes.empty();
}

std::vector<std::filesystem::path> photographs(const std::string& data) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(data + "/kodak", ec)) {
    if (e.path().extension() == ".ppm") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Contender> contenders(const Options& o) {
  const PeerFiles peers = peer_files(o.peers);
  std::vector<Contender> out;
  if (o.spatial) {
    out.push_back(lumivex_nlmeans(0, 2, 4));
    out.push_back(knlmeanscl(peers, 0, 2, 4));
  }
  if (o.collaborative_only) {
    out.push_back(lumivex_nl4d(true));
    out.push_back(lumivex_nl4d());
    out.push_back(mvtools_degrain(peers, 2));
    out.push_back(bm3dcpu(peers, 2, false));
    out.push_back(bm3dcpu(peers, 2, true));
    out.push_back(vbm3d(peers, 2, o.sigma));
  } else if (o.nlmeans_only) {
    out.push_back(lumivex_nlmeans(1, 2, 4));
    out.push_back(knlmeanscl(peers, 1, 2, 4));
    out.push_back(lumivex_nlmeans(2, 2, 4));
    for (const auto& extra : o.lmx_extra) out.push_back(lumivex_nlmeans(1, 2, 4, extra));
    out.push_back(lumivex_nlmeans_default());
  } else if (o.temporal) {
    out.push_back(lumivex_nlmeans(1, 2, 4));
    out.push_back(knlmeanscl(peers, 1, 2, 4));
    out.push_back(lumivex_nlmeans(2, 2, 4));
    out.push_back(lumivex_nlmeans_default());
    for (const auto& extra : o.lmx_extra) out.push_back(lumivex_nlmeans(1, 2, 4, extra));
    out.push_back(lumivex_nl4d(true));
    out.push_back(lumivex_nl4d());
    out.push_back(mvtools_degrain(peers, 1));
    out.push_back(mvtools_degrain(peers, 2));
    out.push_back(bm3dcpu(peers, 2, false));
    out.push_back(bm3dcpu(peers, 2, true));
    out.push_back(vbm3d(peers, 2, o.sigma));
  }
  if (!o.before.empty()) {
    const size_t built = out.size();
    for (size_t i = 0; i < built; ++i) {
      if (!out[i].name.starts_with("lmx")) continue;
      Contender older = out[i];
      older.name += " before";
      older.lumivex = o.before;
      older.twin = static_cast<int>(i);
      out.push_back(std::move(older));
    }
  }
  return out;
}

SynthOptions synth_options(const Options& o, const Size& size,
                           const std::vector<std::filesystem::path>& photos) {
  SynthOptions so;
  so.mosaic = photos;
  so.width = size.width;
  so.height = size.height;
  so.frames = size.frames;
  so.step_x = o.step_x;
  so.step_y = o.step_y;
  so.sigma = o.sigma;
  return so;
}

struct Result {
  double value = 0;
  Measure m;
};

// The best gain over the contender's sweep; with `refine`, also the midpoints
// between the best listed value and its neighbours.
std::optional<Result> sweep(const Options& o, const Contender& c, const SyntheticClip& clip) {
  std::map<double, Measure> seen;
  auto run = [&](double v) {
    if (seen.count(v) != 0) return true;
    auto m = measure(o.paths, c, v, clip.clean, clip.noisy, o.in_flight);
    if (!m) {
      std::printf("  %-38s %s %g: %s\n", c.name.c_str(), c.setting.c_str(), v, m.error().c_str());
      return false;
    }
    std::printf("  %-38s %-8s %6g  %+6.2f dB  %7.2f fps  %7.2f cpu-fps\n", c.name.c_str(),
                c.setting.c_str(), v, m->gain(), m->fps(), m->cpu_fps());
    std::fflush(stdout);
    seen[v] = *m;
    return true;
  };
  auto best = [&] {
    auto it = std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
      return a.second.gain() < b.second.gain();
    });
    return it;
  };
  for (double v : c.sweep) {
    if (!run(v)) return std::nullopt;
  }
  if (o.refine) {
    const double b = best()->first;
    auto at = std::find(c.sweep.begin(), c.sweep.end(), b);
    if (at != c.sweep.begin()) run((b + *(at - 1)) / 2);
    if (at + 1 != c.sweep.end()) run((b + *(at + 1)) / 2);
  }
  // The sweep's runs are short; the best is timed again for longer.
  const double value = best()->first;
  auto timed = measure_for(o.min_seconds, o.paths, c, value, clip.clean, clip.noisy, o.in_flight);
  if (!timed) {
    std::printf("  %-38s %s\n", c.name.c_str(), timed.error().c_str());
    return std::nullopt;
  }
  return Result{.value = value, .m = *timed};
}

void print_row(const Contender& c, const Result& r) {
  std::printf("  %-38s %-8s %6g  %+6.2f dB  %8.2f fps  %8.2f cpu-fps  (first frame %.2f s)\n",
              c.name.c_str(), c.setting.c_str(), r.value, r.m.gain(), r.m.fps(), r.m.cpu_fps(),
              r.m.first_frame_s);
}

// fps of a over fps of b, when both ran.
void print_ratio(const char* what, const std::vector<Contender>& cs,
                 const std::vector<std::optional<Result>>& rs, const std::string& a,
                 const std::string& b) {
  // The contender of that name, else the first whose name starts so.
  const auto find = [&](const std::string& name) {
    std::optional<size_t> found;
    for (size_t i = 0; i < cs.size(); ++i) {
      if (!rs[i]) continue;
      if (cs[i].name == name) return std::optional<size_t>(i);
      if (cs[i].name.starts_with(name)) found = found.value_or(i);
    }
    return found;
  };
  const std::optional<size_t> ia = find(a), ib = find(b);
  if (!ia || !ib) return;
  std::printf("  %-28s %-38s / %-24s fps %6.3fx  cpu-fps %6.3fx  PSNR gain %+5.2f dB\n", what,
              cs[*ia].name.c_str(), cs[*ib].name.c_str(), rs[*ia]->m.fps() / rs[*ib]->m.fps(),
              rs[*ia]->m.cpu_fps() / rs[*ib]->m.cpu_fps(), rs[*ia]->m.gain() - rs[*ib]->m.gain());
}

// Processor time a frame of a over b's, the ratio NL4D's speed goal is set
// in, when both ran.
void print_time_ratio(const char* what, const std::vector<Contender>& cs,
                      const std::vector<std::optional<Result>>& rs, const std::string& a,
                      const std::string& b, double goal) {
  std::optional<size_t> ia, ib;
  for (size_t i = 0; i < cs.size(); ++i) {
    if (!rs[i]) continue;
    if (cs[i].name == a) ia = i;
    if (cs[i].name == b) ib = i;
  }
  if (!ia || !ib) return;
  const Measure& ma = rs[*ia]->m;
  const Measure& mb = rs[*ib]->m;
  std::printf(
      "  %-28s %-38s / %-24s processor s a frame %.3f / %.3f = %.3fx (goal %.2fx)  PSNR gain "
      "%+5.2f dB\n",
      what, cs[*ia].name.c_str(), cs[*ib].name.c_str(), ma.cpu_s / ma.timed_frames,
      mb.cpu_s / mb.timed_frames, ma.cpu_fps() > 0 ? mb.cpu_fps() / ma.cpu_fps() : 0.0, goal,
      ma.gain() - mb.gain());
}

// What a child process is told to make its clip with and which plug-in to
// load, after the words that say what it is for.
std::vector<std::string> child_args(std::vector<std::string> what, const Options& o,
                                    const Size& size, const std::string& plugin) {
  for (std::string word : {std::string("--sizes"),
                           std::to_string(size.width) + "x" + std::to_string(size.height) + ":" +
                               std::to_string(size.frames),
                           std::string("--sigma"), std::to_string(o.sigma), std::string("--data"),
                           o.data, std::string("--plugin"), plugin}) {
    what.push_back(std::move(word));
  }
  return what;
}

// NL4D's default call started in processes of their own: with every cache
// empty, then warm.
void print_start(const char* self, const Options& o) {
  const Size& size = o.sizes.front();
  auto runs =
      measure_start(self, child_args({"--start-child"}, o, size, o.paths.plugin), o.start_runs);
  std::printf(
      "\nNL4D default, its start through the core at %dx%d luma, each run a process of its own:\n",
      size.width, size.height);
  if (!runs) {
    std::printf("  %s\n", runs.error().c_str());
    return;
  }
  for (size_t i = 0; i < runs->size(); ++i) {
    const StartTimes& t = (*runs)[i];
    std::printf(
        "  %-26s creation %6.2f s (processor %5.2f s)  creation and first frame %6.2f s "
        "(processor %6.2f s)\n",
        i == 0 ? "every cache empty" : ("warm, run " + std::to_string(i)).c_str(), t.created_s,
        t.created_cpu_s, t.first_frame_s, t.cpu_s);
  }
  std::printf(
      "  goals: creation with every cache warm at most 0.5 s (last warm run: %.2f s); "
      "creation and first frame with every cache empty at most 5 s (%.2f s)\n",
      runs->back().created_s, runs->front().first_frame_s);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The size the orders are measured at: the first given, else 640x360, 12
// frames.
Size orders_size(const Options& o) {
  return o.sizes_given ? o.sizes.front() : Size{.width = 640, .height = 360, .frames = 12};
}

std::vector<std::string> order_child_args(const Options& o, const std::string& plugin,
                                          const OrderCall& call, const std::string& order) {
  return child_args({"--orders-child", call.name, order}, o, orders_size(o), plugin);
}

// Every order of every lumivex call, each run a process of its own, with the
// older build beside the built one when given; runs go round the calls, builds
// and orders so that a change in the machine's load falls on all of them.
void print_orders(const char* self, const Options& o) {
  const Size size = orders_size(o);
  struct Build {
    std::string label, plugin;
  };
  std::vector<Build> builds = {{"built", o.paths.plugin}};
  if (!o.before.empty()) builds.push_back({"before", o.before});
  std::vector<OrderCall> calls = order_calls();
  if (!o.order_calls.empty()) {
    std::erase_if(calls, [&](const OrderCall& c) {
      return std::find(o.order_calls.begin(), o.order_calls.end(), c.name) == o.order_calls.end();
    });
  }
  const std::vector<std::string> orders = order_names();
  // runs[call][build][order]
  std::vector<std::vector<std::vector<std::vector<OrderRun>>>> runs(
      calls.size(), std::vector<std::vector<std::vector<OrderRun>>>(
                        builds.size(), std::vector<std::vector<OrderRun>>(orders.size())));
  for (int round = 0; round < o.order_runs; ++round) {
    for (size_t c = 0; c < calls.size(); ++c) {
      for (size_t b = 0; b < builds.size(); ++b) {
        for (size_t k = 0; k < orders.size(); ++k) {
          auto run =
              measure_order(self, order_child_args(o, builds[b].plugin, calls[c], orders[k]));
          if (!run) {
            std::printf("  %s, %s, %s: %s\n", calls[c].name.c_str(), builds[b].label.c_str(),
                        orders[k].c_str(), run.error().c_str());
            continue;
          }
          runs[c][b][k].push_back(std::move(*run));
        }
      }
    }
  }
  std::printf(
      "\nRequest orders at %dx%d, %d frames panned %d,%d, noise sigma %g, one request at a "
      "time; each order a process of its own after a warm-up run of the call; processor time of "
      "the request loop and peak resident memory, the median of %d runs:\n",
      size.width, size.height, size.frames, o.step_x, o.step_y, o.sigma, o.order_runs);
  for (size_t c = 0; c < calls.size(); ++c) {
    std::printf("%s:\n  %-7s %-11s %9s %8s %9s %9s %8s  %s\n", calls[c].name.c_str(), "build",
                "order", "cpu s", "x seq", "clock s", "peak MiB", "x seq",
                "frames unlike the built ascending run");
    // The built ascending run's frames are the reference.
    const std::vector<OrderRun>& reference = runs[c][0][0];
    for (size_t b = 0; b < builds.size(); ++b) {
      const auto cpu_of = [&](size_t k) {
        std::vector<double> v;
        for (const OrderRun& r : runs[c][b][k]) v.push_back(r.cpu_s);
        return median(v);
      };
      const auto peak_of = [&](size_t k) {
        std::vector<double> v;
        for (const OrderRun& r : runs[c][b][k]) v.push_back(r.peak_mb);
        return median(v);
      };
      const double seq_cpu = cpu_of(0);
      const double seq_peak = peak_of(0);
      for (size_t k = 0; k < orders.size(); ++k) {
        if (runs[c][b][k].empty()) continue;
        std::vector<double> wall;
        int unlike = 0;
        for (const OrderRun& r : runs[c][b][k]) {
          wall.push_back(r.wall_s);
          if (reference.empty()) continue;
          for (size_t n = 0; n < r.digests.size(); ++n) {
            if (n >= reference.front().digests.size() ||
                r.digests[n] != reference.front().digests[n]) {
              ++unlike;
            }
          }
        }
        std::printf("  %-7s %-11s %9.3f %8.3f %9.3f %9.1f %8.3f  %d\n", builds[b].label.c_str(),
                    orders[k].c_str(), cpu_of(k), seq_cpu > 0 ? cpu_of(k) / seq_cpu : 0.0,
                    median(wall), peak_of(k), seq_peak > 0 ? peak_of(k) / seq_peak : 0.0, unlike);
      }
    }
  }
}

void print_load() {
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come
  Options o;
  if (!parse(argc, argv, o)) {
    usage(stderr);
    return 2;
  }
  const auto photos = photographs(o.data);
  if (photos.empty()) {
    std::fprintf(stderr, "side_by_side_bench: no photographs in %s/kodak\n", o.data.c_str());
    return 1;
  }
  if (!o.order_call.empty()) {
    auto clip = lmx_denoise::make_synthetic(synth_options(o, orders_size(o), photos));
    if (!clip) {
      std::printf("%s\n", clip.error().c_str());
      return 1;
    }
    for (const OrderCall& call : order_calls()) {
      if (call.name == o.order_call)
        return run_orders_child(o.paths, call, o.order_name, clip->noisy);
    }
    std::printf("no call named %s\n", o.order_call.c_str());
    return 1;
  }
  if (o.orders_only) {
    print_load();
    print_orders(argv[0], o);
    print_load();
    return 0;
  }
  if (o.start_child) {
    auto clip = lmx_denoise::make_synthetic(synth_options(o, o.sizes.front(), photos));
    if (!clip) {
      std::printf("%s\n", clip.error().c_str());
      return 1;
    }
    return run_start_child(o.paths, lumivex_nl4d(true), 0, clip->noisy);
  }
  // NL4D's start alone runs no peer, so it needs none unpacked.
  if (o.start_only) {
    print_load();
    print_start(argv[0], o);
    print_load();
    return 0;
  }
  const PeerFiles peers = peer_files(o.peers);
  for (const std::string& f :
       {peers.mvtools, peers.knlmeanscl, peers.opencl_loader, peers.bm3dcpu, peers.bm3d}) {
    if (f.empty() || !std::filesystem::exists(f)) {
      std::fprintf(stderr, "side_by_side_bench: the peers are missing in %s; run %s\n",
                   o.peers.c_str(), "bench/side_by_side/run");
      return 1;
    }
  }
  if (auto forwarded = forward_opencl_info(peers.opencl_loader); !forwarded) {
    std::fprintf(stderr, "side_by_side_bench: %s\n", forwarded.error().c_str());
    return 1;
  }
  const std::vector<Contender> cs = contenders(o);
  std::vector<double> best(cs.size(), 0);
  std::vector<bool> usable(cs.size(), true);
  print_load();
  if (o.temporal && !o.nlmeans_only && o.start_runs > 0) print_start(argv[0], o);
  for (size_t s = 0; s < o.sizes.size(); ++s) {
    const Size& size = o.sizes[s];
    auto clip = lmx_denoise::make_synthetic(synth_options(o, size, photos));
    if (!clip) {
      std::fprintf(stderr, "side_by_side_bench: %s\n", clip.error().c_str());
      return 1;
    }
    std::printf(
        "\n%dx%d, %d frames panned %d,%d pixels a frame across a mosaic of %zu photographs,"
        " noise sigma %g, luma\n",
        size.width, size.height, size.frames, o.step_x, o.step_y, photos.size(), o.sigma);
    std::vector<std::optional<Result>> results(cs.size());
    for (size_t i = 0; i < cs.size(); ++i) {
      if (!usable[i]) continue;
      if (s == 0 && cs[i].twin < 0) {
        results[i] = sweep(o, cs[i], *clip);
        if (results[i]) best[i] = results[i]->value;
      } else {
        if (cs[i].twin >= 0) best[i] = best[cs[i].twin];
        auto m = measure_for(o.min_seconds, o.paths, cs[i], best[i], clip->clean, clip->noisy,
                             o.in_flight);
        if (m) {
          results[i] = Result{.value = best[i], .m = *m};
        } else {
          std::printf("  %-38s %s\n", cs[i].name.c_str(), m.error().c_str());
        }
      }
      usable[i] = results[i].has_value();
    }
    std::printf("best of each, %dx%d:\n", size.width, size.height);
    for (size_t i = 0; i < cs.size(); ++i) {
      if (results[i]) print_row(cs[i], *results[i]);
    }
    std::printf("ratios, %dx%d:\n", size.width, size.height);
    print_ratio("spatial vs OpenCL", cs, results, "lmx NLMeans r0", "KNLMeansCL d0");
    print_ratio("temporal vs OpenCL", cs, results, "lmx NLMeans r1", "KNLMeansCL d1");
    for (const Contender& c : cs) {
      if (c.temporal && c.twin < 0 &&
          (c.name.starts_with("lmx") || c.name.starts_with("BM3DCPU"))) {
        print_ratio("vs Degrain2", cs, results, c.name, "MVTools Degrain2");
      }
    }
    print_time_ratio("NL4D's time vs V-BM3D's", cs, results, "lmx NL4D default",
                     "V-BM3D r2 step4 bm16 ps8", 0.35);
    for (const Contender& c : cs) {
      if (c.twin >= 0) print_ratio("built vs before", cs, results, cs[c.twin].name, c.name);
    }
    print_load();
  }
  return 0;
}
