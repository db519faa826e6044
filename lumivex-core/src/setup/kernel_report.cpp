#include "setup/kernel_report.hpp"

#include <fmt/format.h>

#include "lumivex/core/setup/logging.hpp"
#include "lumivex/gpu/config.hpp"

namespace lumivex::core {
namespace {

constexpr std::string_view kTarget = "lumivex_core::warmup";

std::string device_text(const gpu::DeviceProps& props) {
  return fmt::format("{} device {}", props.backend == gpu::Backend::Cuda ? "cuda" : "vulkan",
                     logging::debug_text(props.name));
}

}  // namespace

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
  const bool cached = gpu::runtime_config().kernel_cache_dir.has_value();
  logging::emit(
      kTarget, spdlog::level::info,
      fmt::format("compiled {} kernels for {} in {:.1f} s; {}", stats.compiles, device, seconds,
                  cached ? "later runs load them from the kernel cache"
                         : "the kernel cache is off, so later runs compile them again"));
}

}  // namespace lumivex::core
