// The GPU runtime's own costs on the Vulkan device a frame would use:
//  - one launch of a trivial kernel when thousands are batched between two
//    waits (as one frame is), through the client (by spec, which keys the
//    kernel on every launch, and prepared) and through the back end with and
//    without the barrier between launches and with each descriptor path;
//  - compiling a kernel from source against loading it from the disk cache.
// Prints figures; asserts nothing. Usage: runtime_bench [launches per wait]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "lumivex-gpu/codegen/dialect_kernels.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/config.hpp"
#include "vulkan/client.hpp"

namespace {

using namespace lumivex;
using Clock = std::chrono::steady_clock;

// Seconds as a double on the steady clock, which does not jump when the system time is set, so a
// difference of two readings cannot turn negative.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Ends the process with status 1. Because it never returns, both forms of must() can go on after
// the check without a second branch for the failure.
[[noreturn]] void die(const std::string& what, const gpu::GpuFault& f) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), f.debug().c_str());
  std::exit(1);
}

// Unwraps a result or ends the program through die(). The result comes in by value and its content
// is moved out, so types that cannot be copied pass through as well; `what` names the step in the
// error line.
template <class T>
T must(gpu::GpuResult<T> r, const std::string& what) {
  if (!r) die(what, r.error());
  return std::move(*r);
}
// The overload for results that carry no value: there is nothing to hand back, so it just checks
// for a fault.
void must(gpu::GpuResult<void> r, const std::string& what) {
  if (!r) die(what, r.error());
}

// Both times are in seconds and count from the same start, so `total` contains `record`. print()
// subtracts one from the other to get the part spent waiting.
struct Timing {
  double record = 0;  // host time to queue the launches
  double total = 0;   // queue plus wait for the device
};

void print(const char* label, int launches, const Timing& t) {
  std::printf("  %-44s %9.0f launches/s  record %6.2f us/launch  run+wait %6.2f us/launch\n", label,
              launches / t.total, 1e6 * t.record / launches, 1e6 * (t.total - t.record) / launches);
}

// Best of a few rounds of `launches` launches between two waits.
template <class Launch, class Wait>
Timing best_of(int rounds, int launches, Launch launch, Wait wait) {
  // The huge start value makes the first round replace it, whatever that round took.
  Timing best{.record = 0, .total = 1e30};
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    // The index goes to the callback, so a caller can spread its launches over several buffers, as
    // backend_launches does.
    for (int i = 0; i < launches; ++i) launch(i);
    const double record = seconds_since(t0);
    // The wait belongs to the measured span and also drains the queue, so the next round does not
    // start behind this round's work.
    wait();
    const double total = seconds_since(t0);
    // Rounds are ranked by total alone and both figures are taken from the winner. A smaller
    // record time from a slower round is dropped, so the two always describe the same round.
    if (total < best.total) best = {.record = record, .total = total};
  }
  return best;
}

// Measures the same kernel, buffer and scalar launched in two ways. What differs between the two
// printed lines is therefore the cost of passing the spec instead of the prepared kernel.
void client_launches(int launches) {
  auto client = must(gpu::GpuClient::open(gpu::Backend::Vulkan, {}), "open");
  std::printf("device: %s (%s)\n", client.props().name.c_str(),
              gpu::device_type_name(client.props().type));
  const gpu::KernelSpec spec = test::codegen::dialect::increment_kernel();
  // Every launch here binds this one buffer, so successive launches touch the same memory.
  // backend_launches rotates through sixteen instead.
  auto buffer = must(client.alloc_bytes(256), "alloc");
  const std::vector<gpu::BufferView> bindings{buffer.whole()};
  const std::vector<gpu::ScalarValue> scalars{uint32_t{64}};
  // Prepared ahead of the timed loops, so building the kernel is not charged to the launches.
  auto prepared = must(client.prepare(spec), "prepare");
  auto wait = [&] { must(client.wait_all(), "wait"); };
  std::printf("client, %d launches of a one-group kernel between waits:\n", launches);
  print("launch(spec) (key per launch)", launches,
        best_of(
            3, launches,
            [&](int) {
              must(client.launch(spec, {.x = 1, .y = 1, .z = 1}, bindings, scalars), "launch");
            },
            wait));
  print("launch(prepared)", launches,
        best_of(
            3, launches,
            [&](int) {
              must(client.launch(prepared, {.x = 1, .y = 1, .z = 1}, bindings, scalars), "launch");
            },
            wait));
  // Read after both measurements, so it covers the launches of both: at 5000 per wait that is 2
  // ways x 3 rounds x 5000 = 30000. Set against the submits, it shows how many launches share one
  // submission.
  const auto s = client.stats();
  std::printf("  (%llu launches in %llu submits)\n", static_cast<unsigned long long>(s.launches),
              static_cast<unsigned long long>(s.submits));
}

// Repeats the measurement one layer below the client, once per set of options. The options are
// fixed when the back end is opened, so every case opens its own and builds the kernel and buffers
// again before the timing starts.
void backend_launches(int launches) {
  struct Case {
    const char* label;
    gpu::vulkan::VulkanOptions options;
  };
  // The first case keeps the default options and is the baseline; the others state just what they
  // change from it.
  const Case cases[] = {
      {.label = "barrier between launches (default)", .options = {}},
      {.label = "no barrier (launches may overlap)",
       .options = {.barrier_between_commands = false}},
      {.label = "descriptor pool instead of push", .options = {.force_descriptor_pool = true}},
      {.label = "staging buffers, descriptor pool",
       .options = {.force_descriptor_pool = true, .force_staging = true}},
  };
  std::printf("back end, %d launches between waits, 16 independent buffers:\n", launches);
  const gpu::KernelSpec spec = test::codegen::dialect::increment_kernel();
  for (const Case& c : cases) {
    auto impl = must(gpu::vulkan::open_vulkan_with({}, c.options), "open");
    const auto& compiler = impl->kernels()->compiler();
    // Without the client, the steps to a kernel are taken by hand and in this order: generate the
    // source, compile it to a blob, load the blob.
    auto source = must(compiler.generate(spec, 0, spec.key()), "generate");
    auto blob = must(compiler.compile(spec, source), "compile");
    auto kernel = must(impl->kernels()->load(spec, blob), "load");
    // launch() below receives the kernel and no spec, so the spec has to be attached here, before
    // the first launch.
    kernel->spec = spec;
    std::vector<gpu::BufferView> views;
    for (int i = 0; i < 16; ++i)
      views.push_back(gpu::GpuBuffer(must(impl->alloc(256), "alloc")).whole());
    const gpu::ScalarValue n = uint32_t{64};
    print(c.label, launches,
          best_of(
              3, launches,
              [&](int i) {
                // Launches 0 to 15 use different buffers and launch 16 returns to buffer 0.
                // Neighbours never share one, which gives the case without barriers room to
                // overlap them.
                must(impl->launch(*kernel, {.x = 1, .y = 1, .z = 1}, {&views[i % 16], 1}, {&n, 1}),
                     "launch");
              },
              [&] { must(impl->wait_all(), "wait"); }));
  }
}

// Goes over the same kernels three times, and the order matters: source to SPIR-V with no client,
// then a client with an empty disk cache, then a new client that finds what the second pass
// stored. The folder must be empty on entry, or the cold figures would include cache loads.
void compile_times(const std::filesystem::path& cache) {
  std::printf("compile from source vs load from the disk cache (%s):\n", cache.c_str());
  const auto kernels = test::codegen::all_dialect_kernels();
  double shaderc_total = 0, cold_total = 0, cached_total = 0;
  for (const auto& spec : kernels) {
    const auto t0 = Clock::now();
    must(gpu::compile_offline(gpu::Backend::Vulkan, spec), "compile " + spec.name);
    shaderc_total += seconds_since(t0);
  }
  std::printf("  GLSL to SPIR-V only: %7.1f ms total, %6.1f ms each\n", 1e3 * shaderc_total,
              1e3 * shaderc_total / kernels.size());
  {
    // The block ends this client before the next one opens, so the cached pass cannot profit from
    // kernels this one still holds in memory.
    auto client = must(gpu::GpuClient::open(gpu::Backend::Vulkan, {}), "open");
    for (const auto& spec : kernels) {
      const auto t0 = Clock::now();
      must(client.prepare(spec), "prepare " + spec.name);
      const double t = seconds_since(t0);
      cold_total += t;
    }
    std::printf("  cold:   %2zu kernels, %7.1f ms total, %6.1f ms each (compiles: %llu)\n",
                kernels.size(), 1e3 * cold_total, 1e3 * cold_total / kernels.size(),
                static_cast<unsigned long long>(client.stats().compiles));
  }
  {
    // A fresh client on the same folder. The count of cache loads printed below tells whether the
    // kernels really came from disk.
    auto client = must(gpu::GpuClient::open(gpu::Backend::Vulkan, {}), "open");
    for (const auto& spec : kernels) {
      const auto t0 = Clock::now();
      must(client.prepare(spec), "prepare " + spec.name);
      cached_total += seconds_since(t0);
    }
    std::printf("  cached: %2zu kernels, %7.1f ms total, %6.1f ms each (cache loads: %llu)\n",
                kernels.size(), 1e3 * cached_total, 1e3 * cached_total / kernels.size(),
                static_cast<unsigned long long>(client.stats().cache_loads));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int launches = argc > 1 ? std::atoi(argv[1]) : 5000;
  // The process id keeps two runs at the same time from filling each other's cache, which would
  // spoil the cold pass.
  const auto cache = std::filesystem::temp_directory_path() /
                     ("lumivex-runtime-bench-" + std::to_string(::getpid()));
  gpu::RuntimeConfig config = gpu::RuntimeConfig::defaults();
  config.kernel_cache_dir = cache;
  // Has to come before the first client is opened, so that the clients below use the private cache
  // folder and not the default one.
  must(gpu::install_runtime_config(config), "configure");
  if (const char* v = std::getenv("LUMIVEX_VK_VALIDATION"); v && std::string(v) == "1") {
    std::printf("note: validation is on; figures include its cost\n");
  }
  // First, while the disk cache is still empty.
  compile_times(cache);
  client_launches(launches);
  backend_launches(launches);
  std::error_code ec;
  // With an error code, a failed removal does not throw and the benchmark still ends with status
  // 0.
  std::filesystem::remove_all(cache, ec);
  return 0;
}
