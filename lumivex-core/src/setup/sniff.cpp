/*
 * Picks the first accelerator, in the caller's order, that has a selector for the device and
 * passes its probe.
 */
#include "setup/sniff.hpp"

#include "setup/probe.hpp"

namespace lumivex::core {

std::optional<Accelerator> sniff_best_accelerator(std::span<const Accelerator> accelerators,
                                                  const Device& device) {
  return sniff_best_accelerator(accelerators, device,
                                [](Accelerator a, gpu::DeviceSelector selector) {
                                  // The probe's client is released here; the
                                  // stream opens its own.
                                  return open_client(a, selector).has_value();
                                });
}

std::optional<Accelerator> sniff_best_accelerator(std::span<const Accelerator> accelerators,
                                                  const Device& device,
                                                  const AcceleratorProbe& probe) {
  for (Accelerator a : accelerators) {
    const auto selector = selector_for(a, device);
    // No selector for this device: the accelerator is passed over without a probe.
    if (!selector) continue;
    // The first success ends the search: given Cuda then Vulkan, Vulkan is probed only if Cuda was
    // skipped or failed.
    if (probe(a, *selector)) return a;
  }
  // Also the result for an empty list.
  return std::nullopt;
}

}  // namespace lumivex::core
