// The factory of real back ends. The NL-means and NL4D streams plug in here.
#include "facade/backend_factory.hpp"

#include <fmt/format.h>

#include "nlmeans/stream_backend.hpp"
#include "setup/probe.hpp"
#include "setup/sniff.hpp"

namespace lumivex::core {
namespace {

// A fresh client for the stream. The probe opened and released one a moment
// ago, but the device can still vanish or run out of memory in between, so a
// failure here is an error value like any other refusal.
Result<gpu::GpuClient> open_stream_client(const BackendRequest& request,
                                          const ClientOpener& opener) {
  const auto selector = selector_for(request.accelerator, request.device);
  const auto why = [&] {
    return fmt::format("could not open the {} runtime on device {} for the stream",
                       display_name(request.accelerator), to_text(request.device));
  };
  if (!selector) return fail(why());
  auto client = quiet_panics([&] { return opener(backend_of(request.accelerator), *selector); });
  if (!client) return fail(why() + ", the runtime raised an exception");
  if (!*client) return std::unexpected(client->error().error().context(why()));
  return std::move(**client);
}

Result<std::unique_ptr<Backend>> build_real(const BackendRequest& request,
                                            const BackendParams& params,
                                            const ClientOpener& opener) {
  auto client = open_stream_client(request, opener);
  if (!client) return std::unexpected(client.error());
  if (const auto* nlm = std::get_if<nlmeans::NlmParams>(&params)) {
    return nlmeans::make_nlm_backend(std::move(*client), request, *nlm);
  }
  return fail("the NL4D stream is not available yet in this build");
}

}  // namespace

const BackendFactory& real_backend_factory() {
  static const BackendFactory factory = real_backend_factory_with(
      [](gpu::Backend b, gpu::DeviceSelector s) { return gpu::GpuClient::open(b, s); });
  return factory;
}

BackendFactory real_backend_factory_with(ClientOpener opener) {
  return BackendFactory{
      [opener](std::span<const Accelerator> accelerators, const Device& device) {
        return sniff_best_accelerator(accelerators, device,
                                      [&](Accelerator a, gpu::DeviceSelector selector) {
                                        // The probe's client is released at once;
                                        // the stream opens its own.
                                        return open_client(a, selector, opener).has_value();
                                      });
      },
      [opener](const BackendRequest& request, const BackendParams& params) {
        return build_real(request, params, opener);
      },
  };
}

}  // namespace lumivex::core
