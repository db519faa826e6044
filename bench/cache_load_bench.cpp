// The kernel cache's load of the registry's kernels: every described record
// of the kernel registry (tests/lumivex-core/kernels/registry.hpp) that is
// compiled to SPIR-V, prepared one after another on the CPU adapter with
// the kernel cache in CACHE_DIR. Run it twice on one folder: the first run
// compiles each kernel and stores its entry (cold), the second loads them
// (warm: each entry read and checked as the build checks a loaded entry, its
// pipeline made where the module is under 32 KiB; larger ones wait for a
// launch, which never comes here). Records beyond the adapter's limits are
// passed over. Prints the clock of all the preparations and the slowest
// ones, by record.
//
//   cache_load_bench CACHE_DIR [--only TEXT]
//
// --only keeps the records whose label holds TEXT. Asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lumivex-core/kernels/registry.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"

namespace {

using namespace lumivex;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cache_load_bench CACHE_DIR [--only TEXT]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::string only;
  if (argc >= 4 && std::strcmp(argv[2], "--only") == 0) only = argv[3];
  std::filesystem::create_directories(dir);
  gpu::RuntimeConfig config = gpu::RuntimeConfig::defaults();
  config.kernel_cache_dir = dir;
  if (auto ok = gpu::install_runtime_config(config); !ok) {
    std::fprintf(stderr, "configuration: %s\n", ok.error().debug().c_str());
    return 1;
  }
  auto client = gpu::GpuClient::open(gpu::Backend::Vulkan, {gpu::DeviceSelector::Kind::Cpu, 0});
  if (!client) {
    std::fprintf(stderr, "no CPU adapter: %s\n", client.error().debug().c_str());
    return 1;
  }
  std::vector<std::pair<double, std::string>> times;
  std::vector<gpu::PreparedKernel> held;
  double total = 0;
  size_t beyond = 0;  // records the device cannot run
  for (test::kernels::KernelEntry& e : test::kernels::kernel_registry()) {
    for (test::kernels::KernelRecord& r : e.records) {
      if (r.refusal || !r.for_spirv || !r.spec) continue;
      if (!only.empty() && r.label.find(only) == std::string::npos) continue;
      const auto start = Clock::now();
      auto k = client->prepare(*r.spec, r.alias_mask);
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      if (!k) {
        // A record beyond the CPU adapter's limits is passed over; any
        // other fault ends the run.
        const auto kind = k.error().kind();
        if (kind != gpu::GpuFault::Kind::Limit && kind != gpu::GpuFault::Kind::Unsupported) {
          std::fprintf(stderr, "%s: %s\n", r.label.c_str(), k.error().debug().c_str());
          return 1;
        }
        ++beyond;
        continue;
      }
      held.push_back(std::move(*k));
      times.emplace_back(s, r.label);
      total += s;
    }
  }
  const auto stats = client->stats();
  std::printf(
      "%zu kernels prepared in %.2f s (%llu compiled, %llu loaded from the cache); %zu beyond "
      "the device's limits\n",
      times.size(), total, static_cast<unsigned long long>(stats.compiles),
      static_cast<unsigned long long>(stats.cache_loads), beyond);
  std::ranges::sort(times, std::greater<>());
  for (size_t i = 0; i < times.size() && i < 5; ++i) {
    std::printf("  %7.3f s  %s\n", times[i].first, times[i].second.c_str());
  }
  return 0;
}
