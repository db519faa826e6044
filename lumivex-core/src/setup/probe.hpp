// Probing one accelerator: opening a GPU client for a device and making sure
// it answers, with a missing driver turned into "not available".
//
// Owns: the process-wide list of accelerators that failed to start (PROBED)
// and its mutex, open_client, quiet_panics. Depends on: accelerate.hpp, the GPU
// runtime's client, logging.hpp. Thread safety: open_client may be called from
// any thread; PROBED serialises every probe of the process, so at most one runs
// at a time.
//
// Log events (target "lumivex_core::probe"): INFO once per accelerator and
// process when its runtime does not start; DEBUG when a started runtime cannot
// be used, or when an exception escaped the runtime during a probe.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lumivex/core/accelerate.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::core {

inline constexpr std::string_view kProbeTarget = "lumivex_core::probe";

// Opens a client of a back end for a selector (the real one is
// gpu::GpuClient::open).
using ClientOpener =
    std::function<gpu::GpuResult<gpu::GpuClient>(gpu::Backend, gpu::DeviceSelector)>;

// Opens a client for the accelerator's runtime and waits until it is idle; a
// client that cannot start or cannot be used gives none. Never throws.
std::optional<gpu::GpuClient> open_client(Accelerator accelerator, gpu::DeviceSelector selector);
// The same through another opener; tests drive the failure paths with it.
std::optional<gpu::GpuClient> open_client(Accelerator accelerator, gpu::DeviceSelector selector,
                                          const ClientOpener& opener);

// The accelerators that failed to start in this process, in order of failure.
std::vector<Accelerator> failed_accelerators();

namespace detail {
// DEBUG event for an exception caught while probing.
void report_quiet_failure(std::string_view text);
}  // namespace detail

// Runs an operation; an exception that escapes it is reported at DEBUG with
// its own text and gives none instead. Nothing is printed.
template <class F>
auto quiet_panics(F&& op) -> std::optional<std::invoke_result_t<F>> {
  try {
    return std::forward<F>(op)();
  } catch (const std::exception& e) {
    detail::report_quiet_failure(e.what());
  } catch (...) {
    detail::report_quiet_failure("unknown exception");
  }
  return std::nullopt;
}

}  // namespace lumivex::core
