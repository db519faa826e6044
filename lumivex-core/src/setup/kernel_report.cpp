#include "setup/kernel_report.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <string>

#include "lumivex/core/setup/logging.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::core {
namespace {

constexpr std::string_view kTarget = "lumivex_core::warmup";

std::string device_text(const gpu::DeviceProps& props) {
  return fmt::format("{} device {}", props.backend == gpu::Backend::Cuda ? "cuda" : "vulkan",
                     logging::debug_text(props.name));
}

bool cache_on() { return gpu::runtime_config().kernel_cache_dir.has_value(); }

// Devices whose first compile this process announced, by back end and
// identity; a second filter on the same device is not announced again.
// Never destroyed: made on a compile thread, its destructor would be
// registered after the runtime's exit handler and run before it, beneath
// compiles an exit on another thread leaves running.
bool first_compile_on(const gpu::DeviceProps& props) {
  static std::mutex mutex;
  static auto* const announced = new std::set<std::string>();
  std::lock_guard lock(mutex);
  return announced
      ->insert(std::string(props.backend == gpu::Backend::Cuda ? "cuda|" : "vulkan|") +
               props.identity + "|" + props.name)
      .second;
}

}  // namespace

// Shared with the client's watch, which compile threads call and which a
// background preparation may call after the announcement is gone: `host`
// is used only while `open`, under the mutex.
struct CompileAnnouncement::Watch {
  std::mutex mutex;
  bool open = true;
  bool told = false;
  logging::HostLog* host = nullptr;
  gpu::DeviceProps props;
};

CompileAnnouncement::CompileAnnouncement(gpu::GpuClient& client)
    : watch_(std::make_shared<Watch>()) {
  watch_->host = logging::thread_host_log();
  watch_->props = client.props();
  client.watch_compiles([watch = watch_](const gpu::KernelSpec&) {
    std::lock_guard lock(watch->mutex);
    if (!watch->open || watch->told) return;
    watch->told = true;
    if (!first_compile_on(watch->props)) return;
    logging::tell(watch->host, kTarget, spdlog::level::info,
                  fmt::format("compiling kernels for {}: the first frame waits for them, seconds "
                              "on a GPU and up to a minute on a CPU adapter; {}",
                              device_text(watch->props),
                              cache_on() ? "later runs load them from the kernel cache"
                                         : "the kernel cache is off, so every run compiles them"));
  });
}

CompileAnnouncement::~CompileAnnouncement() {
  std::lock_guard lock(watch_->mutex);
  watch_->open = false;
}

void report_stream_kernels(const gpu::GpuClient& client, std::chrono::steady_clock::duration took) {
  const gpu::GpuClient::Stats stats = client.stats();
  const double seconds = std::chrono::duration<double>(took).count();
  const std::string device = device_text(client.props());
  if (stats.compiles == 0) {
    if (stats.cache_loads > 0) {
      logging::emit(kTarget, spdlog::level::debug,
                    fmt::format("loaded {} kernels for {} from the kernel cache in {:.1f} s",
                                stats.cache_loads, device, seconds));
    }
    return;
  }
  logging::tell(
      kTarget, spdlog::level::info,
      fmt::format("compiled {} kernels for {} in {:.1f} s; {}", stats.compiles, device, seconds,
                  cache_on() ? "later runs load them from the kernel cache"
                             : "the kernel cache is off, so later runs compile them again"));
}

}  // namespace lumivex::core

namespace lumivex::core {

void report_compile_failure(const gpu::CompileFailure& failure) {
  logging::emit(
      "lumivex_core::kernels", spdlog::level::debug,
      "a kernel did not compile; its generated source follows",
      {{.key = "kernel", .value = failure.kernel},
       {.key = "accelerator", .value = failure.backend == gpu::Backend::Cuda ? "cuda" : "vulkan"},
       {.key = "err", .value = logging::debug_text(failure.reason.chain())},
       {.key = "source", .value = "\n" + failure.source}});
}

}  // namespace lumivex::core
