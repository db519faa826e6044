#include "streams/kernel_requests.hpp"

#include <fmt/format.h>

namespace lumivex::core::streams {
namespace {

Error could_not_prepare(const gpu::GpuFault& fault, const gpu::KernelSpec& spec) {
  return fault.error().context(fmt::format("could not prepare kernel {}", spec.name));
}

}  // namespace

Result<std::vector<gpu::PreparedKernel>> prepare_together(gpu::GpuClient& client,
                                                          std::span<const KernelRequest> requests) {
  // The runtime compiles unaliased descriptions together on its compile
  // threads; aliased ones go to background threads meanwhile.
  std::vector<gpu::BackgroundKernel> aliased(requests.size());
  std::vector<gpu::KernelSpec> plain;
  std::vector<size_t> plain_index;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].alias_mask != 0) {
      aliased[i] = client.prepare_background(requests[i].spec, requests[i].alias_mask);
    } else {
      plain.push_back(requests[i].spec);
      plain_index.push_back(i);
    }
  }
  std::vector<gpu::PreparedKernel> out(requests.size());
  auto prepared = client.prepare_all(plain);
  for (size_t i = 0; i < requests.size(); ++i) {
    if (!aliased[i].valid()) continue;
    auto kernel = aliased[i].take();
    if (!kernel) return std::unexpected(could_not_prepare(kernel.error(), requests[i].spec));
    out[i] = *kernel;
  }
  if (!prepared) {
    // The runtime names the kernel that failed in its fault.
    return std::unexpected(prepared.error().error().context("could not prepare the kernels"));
  }
  for (size_t k = 0; k < plain_index.size(); ++k) out[plain_index[k]] = (*prepared)[k];
  return out;
}

}  // namespace lumivex::core::streams
