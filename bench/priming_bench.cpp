// What the priming compile costs at a device's opening (vulkan/
// compiler_priming.hpp), with the priming on and off, with Mesa's shader
// cache empty (cold: a new folder per run) and filled (warm: one folder
// filled by a run first). Every run is a process of its own.
//
// The runtime alone: this program again (--child on|off) opens the CPU
// adapter's device through GpuClient::open, then prepares, launches and
// waits for a first small kernel; it prints the clock of each step and the
// process's processor time. A warm run compiles nothing but the priming
// kernel (whose specialisation constant keeps it out of Mesa's cache); a
// cold one compiles the first kernel in any case, which pays LLVM's set-up
// when the priming did not.
//
// Through the real core (lmx-denoise --filter NLMeans, 320x180, two frames):
// the whole run's clock, start to exit, with LUMIVEX_COMPILER_PRIMING unset
// and "off", with the kernel cache beside Mesa's, empty or filled.
//
// Prints the median of --runs runs (default 9) per state.
//
// Usage: priming_bench [--runs N] [--plugin PATH]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/gpu/diagnostics.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumivex::bench::run_child_process;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

lumivex::gpu::KernelSpec first_kernel() {
  lumivex::gpu::KernelSpec s;
  s.name = "priming_bench_fill";
  s.group = {64, 1, 1};
  s.buffers = {{"dst", lumivex::gpu::ElemType::Float, lumivex::gpu::Access::WriteOnly}};
  s.scalars = {{"count", lumivex::gpu::ScalarType::Uint}};
  s.body = R"(
void kernel_main() {
  for (uint i = gl_GlobalInvocationID.x; i < count; i += 256u) dst[i] = sqrt(float(i)) * 0.5;
}
)";
  return s;
}

// One child: "OPEN_MS FIRST_KERNEL_MS CPU_MS PRIMINGS".
int child(bool prime) {
  using namespace lumivex::gpu;
  RuntimeConfig config = RuntimeConfig::defaults();
  config.prime_driver_compiler = prime;
  if (!install_runtime_config(config)) return 1;
  const auto start = Clock::now();
  auto client = GpuClient::open(Backend::Vulkan, {DeviceSelector::Kind::Cpu, 0});
  if (!client) return 2;
  const double open_ms = ms_since(start);
  const auto kernel_start = Clock::now();
  auto buffer = client->alloc_bytes(4096);
  if (!buffer) return 3;
  const BufferView views[] = {buffer->whole()};
  const ScalarValue scalars[] = {uint32_t{1024}};
  if (!client->launch(first_kernel(), {4, 1, 1}, views, scalars) || !client->wait_all()) return 4;
  std::printf("%.1f %.1f %.1f %llu\n", open_ms, ms_since(kernel_start), cpu_ms(),
              static_cast<unsigned long long>(runtime_counters(Backend::Vulkan).driver_primings));
  return 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Run {
  double clock_ms = -1;
  double cpu_ms = -1;  // user and system
};

// Runs lmx-denoise to the end; its clock and processor time (-1: it failed).
Run whole_run(const std::string& plugin, const std::map<std::string, std::string>& env) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (freopen("/dev/null", "w", stdout) == nullptr ||
        freopen("/dev/null", "w", stderr) == nullptr)
      _exit(126);
    execl(LMX_DENOISE, LMX_DENOISE, "--plugin", plugin.c_str(), "--filter", "NLMeans", "--size",
          "320x180", "--frames", "2", "-o", "/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {.clock_ms = ms_since(start), .cpu_ms = ms(u.ru_utime) + ms(u.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(std::string(argv[2]) == "on");
  int runs = 9;
  std::string plugin = LMX_DENOISE_PLUGIN;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && a == "--runs") {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (i + 1 < argc && a == "--plugin") {
      plugin = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--plugin PATH]\n", argv[0]);
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path base =
      fs::temp_directory_path() / ("lmx-priming-bench-" + std::to_string(getpid()));
  fs::remove_all(base);
  // Mesa makes no parent folder of its cache's: without one it runs with
  // its cache off.
  const auto mesa = [&](const fs::path& dir) {
    fs::create_directories(dir / "mesa");
    return std::map<std::string, std::string>{
        {"MESA_SHADER_CACHE_DIR", (dir / "mesa").string()},
        {"MESA_SHADER_CACHE_DISABLE", "false"},
        {"LUMIVEX_COMPILATION_CACHE", (dir / "kernels").string()}};
  };

  const auto name = [](bool warm, bool prime) {
    return std::string(warm ? "warm" : "cold") + ", priming " + (prime ? "on" : "off");
  };
  // The runs with the priming on and off alternate, so a load that changes
  // meanwhile weighs on both alike.
  std::printf(
      "the runtime alone, GpuClient::open on the CPU adapter, then a first kernel "
      "(median of %d runs, ms):\n",
      runs);
  std::printf("%-22s %10s %14s %18s %10s\n", "", "opening", "first kernel", "process CPU time",
              "primings");
  for (const bool warm : {false, true}) {
    const fs::path warm_dir = base / "warm";
    if (warm) (void)run_child_process(argv[0], {"--child", "on"}, mesa(warm_dir));
    std::vector<double> open[2], first[2], cpu[2];
    unsigned long long primings[2] = {0, 0};
    for (int r = 0; r < runs; ++r) {
      for (const bool prime : {true, false}) {
        const fs::path dir = warm ? warm_dir : base / ("cold-" + std::to_string(r));
        const auto out = run_child_process(argv[0], {"--child", prime ? "on" : "off"}, mesa(dir));
        if (!warm) fs::remove_all(dir);
        double o = 0, f = 0, c = 0;
        if (!out.exited_ok ||
            std::sscanf(out.out.c_str(), "%lf %lf %lf %llu", &o, &f, &c, &primings[prime]) != 4) {
          std::printf("a child failed: %s\n", out.out.c_str());
          fs::remove_all(base);
          return 1;
        }
        open[prime].push_back(o);
        first[prime].push_back(f);
        cpu[prime].push_back(c);
      }
    }
    for (const bool prime : {true, false}) {
      std::printf("%-22s %10.1f %14.1f %18.1f %10llu\n", name(warm, prime).c_str(),
                  median(open[prime]), median(first[prime]), median(cpu[prime]), primings[prime]);
    }
  }

  std::printf(
      "\nthrough the real core, lmx-denoise --filter NLMeans, 320x180, 2 frames, "
      "both caches empty or filled: the whole run (median of %d runs, ms):\n",
      runs);
  std::printf("%-22s %10s %18s\n", "", "clock", "processor time");
  for (const bool warm : {false, true}) {
    const fs::path warm_dir = base / "warm-core";
    if (warm) (void)whole_run(plugin, mesa(warm_dir));
    std::vector<double> clock[2], cpu[2];
    for (int r = 0; r < runs; ++r) {
      for (const bool prime : {true, false}) {
        const fs::path dir = warm ? warm_dir : base / ("core-cold-" + std::to_string(r));
        auto env = mesa(dir);
        if (!prime) env["LUMIVEX_COMPILER_PRIMING"] = "off";
        const Run run = whole_run(plugin, env);
        clock[prime].push_back(run.clock_ms);
        cpu[prime].push_back(run.cpu_ms);
        if (!warm) fs::remove_all(dir);
      }
    }
    for (const bool prime : {true, false}) {
      std::printf("%-22s %10.1f %18.1f\n", name(warm, prime).c_str(), median(clock[prime]),
                  median(cpu[prime]));
    }
  }
  fs::remove_all(base);
  return 0;
}
