// How back ends are made: the factory that chooses an accelerator and builds
// the requested stream's back end on it.
//
// Owns: BackendFactory and the real factory. Depends on: the stream request
// (streams/request.hpp) and setup/probe.hpp; the real factory's source builds
// the NL-means and NL4D back ends. Thread safety: factories are called from
// any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "lumivex/error.hpp"
#include "setup/probe.hpp"
#include "streams/request.hpp"

namespace lumivex::core {

// How Denoiser::create chooses an accelerator and builds a back end. Tests
// inject scripted ones; real_backend_factory() probes and opens GPU clients.
struct BackendFactory {
  std::function<std::optional<Accelerator>(std::span<const Accelerator>, const Device&)>
      choose_accelerator;
  // Opens the stream's own GPU client and builds the back end on it. A
  // refusal (including a client that no longer opens) is an error value.
  std::function<Result<std::unique_ptr<Backend>>(const streams::BackendRequest&,
                                                 const streams::BackendParams&)>
      build;
};

// The factory of real streams: probing with sniff_best_accelerator, then a
// fresh client for the chosen accelerator and device.
const BackendFactory& real_backend_factory();
// The same with every client (the probe's and the stream's) opened through
// another opener; tests make the stream's own open fail with it.
BackendFactory real_backend_factory_with(ClientOpener opener);

}  // namespace lumivex::core
