// How back ends are made: the stream being requested, its parameters, and the
// factory that chooses an accelerator and builds the back end on it.
//
// Owns: BackendRequest, BackendParams, BackendFactory and the real factory.
// Depends on: the public back-end interface, nlmeans/params.hpp,
// nl4d/options.hpp and setup/probe.hpp. Thread safety: factories are called
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "lumivex/core/accelerate.hpp"
#include "lumivex/core/backend.hpp"
#include "lumivex/core/device.hpp"
#include "lumivex/error.hpp"
#include "nl4d/options.hpp"
#include "nlmeans/params.hpp"
#include "setup/probe.hpp"

namespace lumivex::core {

// The stream being built: on which accelerator and device, of which size,
// and in which output format.
struct BackendRequest {
  Accelerator accelerator = Accelerator::Vulkan;
  Device device{};
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<nlmeans::Depth> output_depth;
};

// Validated NL-means parameters, or assembled NL4D parameters.
using BackendParams = std::variant<nlmeans::NlmParams, nl4d::Nl4dParams>;

// How Denoiser::create chooses an accelerator and builds a back end. Tests
// inject scripted ones; real_backend_factory() probes and opens GPU clients.
struct BackendFactory {
  std::function<std::optional<Accelerator>(std::span<const Accelerator>, const Device&)>
      choose_accelerator;
  // Opens the stream's own GPU client and builds the back end on it. A
  // refusal (including a client that no longer opens) is an error value.
  std::function<Result<std::unique_ptr<Backend>>(const BackendRequest&, const BackendParams&)>
      build;
};

// The factory of real streams: probing with sniff_best_accelerator, then a
// fresh client for the chosen accelerator and device.
const BackendFactory& real_backend_factory();
// The same with every client (the probe's and the stream's) opened through
// another opener; tests make the stream's own open fail with it.
BackendFactory real_backend_factory_with(ClientOpener opener);

}  // namespace lumivex::core
