// The launch of a record through a kernel prepared on the spot: describe the
// record, prepare its kernel, then queue it through the record's prepared
// launch, so the binding order lives once, in that prepared launch.
//
// Owns: prepare_and_launch. Depends on: the GPU runtime's client; finds the
// record's kernel_spec and prepared launch by argument-dependent look-up, so
// it names no kernel. Thread safety: uses the caller's client, which one
// thread uses at a time.
#pragma once

#include <expected>

#include "lumivex/gpu/client.hpp"

namespace lumivex::core::kernels {

template <class Info, class... Args>
gpu::GpuResult<void> prepare_and_launch(gpu::GpuClient& client, const Info& info,
                                        const Args&... args) {
  auto spec = kernel_spec(info);
  if (!spec) return std::unexpected(spec.error());
  auto kernel = client.prepare(*spec);
  if (!kernel) return std::unexpected(kernel.error());
  return launch(client, *kernel, info, args...);
}

}  // namespace lumivex::core::kernels
