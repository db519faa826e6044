#include "setup/probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "lumivex/core/setup/logging.hpp"

namespace lumivex::core {
namespace {

// PROBED: the accelerators whose runtime did not start, guarded by a mutex
// held for the whole of every probe. Never destroyed, so a probe during
// process exit still finds it.
struct Probed {
  std::mutex mutex;
  std::vector<Accelerator> failed;
};

Probed& probed() {
  static Probed* p = new Probed();
  return *p;
}

// What a probe came to, before the lock is released.
enum class Outcome { Opened, Unusable, DidNotStart };

// At INFO, not WARN: CUDA comes first in the default list, so every machine
// without an NVIDIA driver meets this on every run, and the next accelerator
// serves. When none serves, creation fails and says so; this line (visible
// with SPDLOG_LEVEL=info) then tells why.
void did_not_start(Probed& state, Accelerator accelerator) {
  if (std::ranges::find(state.failed, accelerator) != state.failed.end()) return;
  state.failed.push_back(accelerator);
  logging::emit(kProbeTarget, spdlog::level::info,
                fmt::format("the {} backend is enabled but did not start, its driver libraries "
                            "are probably missing",
                            display_name(accelerator)));
}

void unusable(Accelerator accelerator, const gpu::GpuFault& fault) {
  logging::emit(kProbeTarget, spdlog::level::debug,
                fmt::format("could not use the {} runtime", display_name(accelerator)),
                {{.key = "err", .value = fault.debug()}});
}

}  // namespace

namespace detail {
void report_quiet_failure(std::string_view text) {
  logging::emit(kProbeTarget, spdlog::level::debug, text);
}
}  // namespace detail

std::optional<gpu::GpuClient> open_client(Accelerator accelerator, gpu::DeviceSelector selector) {
  return open_client(accelerator, selector, [](gpu::Backend b, gpu::DeviceSelector s) {
    return gpu::GpuClient::open(b, s);
  });
}

std::optional<gpu::GpuClient> open_client(Accelerator accelerator, gpu::DeviceSelector selector,
                                          const ClientOpener& opener) {
  Probed& state = probed();
  std::lock_guard lock(state.mutex);
  // The runtime reports a missing driver as a DriverMissing fault; any other
  // open fault, or a failed wait, means the runtime started but this device
  // cannot be used. An exception escaping the runtime counts as not started.
  std::optional<gpu::GpuFault> open_fault;
  std::optional<gpu::GpuFault> wait_fault;
  auto attempt = quiet_panics([&]() -> std::optional<gpu::GpuClient> {
    auto client = opener(backend_of(accelerator), selector);
    if (!client) {
      open_fault = client.error();
      return std::nullopt;
    }
    auto idle = client->wait_all();
    if (!idle) {
      wait_fault = idle.error();
      return std::nullopt;
    }
    return std::move(*client);
  });
  if (!attempt) {
    did_not_start(state, accelerator);
    return std::nullopt;
  }
  if (open_fault) {
    if (open_fault->kind() == gpu::GpuFault::Kind::DriverMissing) {
      did_not_start(state, accelerator);
    } else {
      unusable(accelerator, *open_fault);
    }
    return std::nullopt;
  }
  if (wait_fault) {
    unusable(accelerator, *wait_fault);
    return std::nullopt;
  }
  return std::move(*attempt);
}

std::vector<Accelerator> failed_accelerators() {
  Probed& state = probed();
  std::lock_guard lock(state.mutex);
  return state.failed;
}

}  // namespace lumivex::core
