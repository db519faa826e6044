// The process-wide runtime configuration: installed at most once, and fixed
// by the first client opened if nobody installed one.
#include "lumivex/gpu/config.hpp"

#include <mutex>
#include <optional>

namespace lumivex::gpu {
namespace {

std::mutex g_mutex;
std::optional<RuntimeConfig> g_config;

}  // namespace

RuntimeConfig RuntimeConfig::defaults() { return RuntimeConfig{}; }

GpuResult<void> install_runtime_config(RuntimeConfig config) {
  std::lock_guard lock(g_mutex);
  if (g_config) {
    return fault(GpuFault::Kind::Configured,
                 "the GPU runtime's process-wide configuration is already installed");
  }
  g_config = std::move(config);
  return {};
}

const RuntimeConfig& runtime_config() {
  std::lock_guard lock(g_mutex);
  if (!g_config) g_config = RuntimeConfig::defaults();
  return *g_config;
}

}  // namespace lumivex::gpu
