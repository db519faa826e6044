// The factory of real back ends. The NL-means and NL4D streams plug in here.
#include "facade/backend_factory.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <vector>

#include "lumivex/core/support/overloaded.hpp"
#include "setup/probe.hpp"
#include "setup/sniff.hpp"
#include "streams/nl4d/stream_backend.hpp"
#include "streams/nlmeans/stream_backend.hpp"

namespace lumivex::core {
namespace {

// The client a probe of this factory opened, handed to the stream built next
// on the same runtime and selector, so a stream's creation opens its device
// once rather than once for the probe and again for the stream. At most one
// client per runtime and selector waits here; a probe whose stream is never
// built (its options were refused) leaves its client for the next one.
class ProbeHandoff {
 public:
  void keep(gpu::Backend backend, gpu::DeviceSelector selector, gpu::GpuClient client) {
    std::lock_guard lock(mutex_);
    for (Entry& e : waiting_) {
      if (e.backend == backend && e.selector == selector) {
        e.client = std::move(client);
        return;
      }
    }
    waiting_.push_back(
        Entry{.backend = backend, .selector = selector, .client = std::move(client)});
  }

  std::optional<gpu::GpuClient> take(gpu::Backend backend, gpu::DeviceSelector selector) {
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->backend == backend && it->selector == selector) {
        gpu::GpuClient client = std::move(it->client);
        waiting_.erase(it);
        return client;
      }
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    gpu::Backend backend;
    gpu::DeviceSelector selector;
    gpu::GpuClient client;
  };
  std::mutex mutex_;
  std::vector<Entry> waiting_;
};

// The stream's client: the one its probe opened, or a fresh one when no probe
// left one. The device can still vanish or run out of memory between the two,
// so a failure here is an error value like any other refusal.
Result<gpu::GpuClient> open_stream_client(const streams::BackendRequest& request,
                                          const ClientOpener& opener, ProbeHandoff& handoff) {
  auto selector = selector_for(request.accelerator, request.device);
  const auto why = [&] {
    return fmt::format("could not open the {} runtime on device {} for the stream",
                       display_name(request.accelerator), to_text(request.device));
  };
  if (!selector) return fail(why());
  if (request.device_queue != 0) {
    // The probe opened the device's first queue; a client of this stream's
    // probe left there would hold that device open for no stream.
    (void)handoff.take(backend_of(request.accelerator), *selector);
    selector->queue = request.device_queue;
  } else if (auto probed = handoff.take(backend_of(request.accelerator), *selector)) {
    return std::move(*probed);
  }
  auto client = quiet_panics([&] { return opener(backend_of(request.accelerator), *selector); });
  if (!client) return fail(why() + ", the runtime raised an exception");
  if (!*client) return std::unexpected(client->error().error().context(why()));
  return std::move(**client);
}

Result<std::unique_ptr<Backend>> build_real(const streams::BackendRequest& request,
                                            const streams::BackendParams& params,
                                            const ClientOpener& opener, ProbeHandoff& handoff) {
  auto client = open_stream_client(request, opener, handoff);
  if (!client) return std::unexpected(client.error());
  return std::visit(
      Overloaded{
          [&](const model::NlmParams& nlm) {
            return streams::nlmeans::make_nlm_backend(std::move(*client), request, nlm);
          },
          [&](const model::Nl4dParams& nl4d) {
            return streams::nl4d::make_nl4d_backend(std::move(*client), request, nl4d);
          },
      },
      params);
}

}  // namespace

const BackendFactory& real_backend_factory() {
  static const BackendFactory factory = real_backend_factory_with(
      [](gpu::Backend b, gpu::DeviceSelector s) { return gpu::GpuClient::open(b, s); });
  return factory;
}

BackendFactory real_backend_factory_with(ClientOpener opener) {
  auto handoff = std::make_shared<ProbeHandoff>();
  return BackendFactory{
      .choose_accelerator =
          [opener, handoff](std::span<const Accelerator> accelerators, const Device& device) {
            return sniff_best_accelerator(
                accelerators, device, [&](Accelerator a, gpu::DeviceSelector selector) {
                  auto client = open_client(a, selector, opener);
                  if (!client) return false;
                  handoff->keep(backend_of(a), selector, std::move(*client));
                  return true;
                });
          },
      .build =
          [opener, handoff](const streams::BackendRequest& request,
                            const streams::BackendParams& params) {
            return build_real(request, params, opener, *handoff);
          },
  };
}

}  // namespace lumivex::core
