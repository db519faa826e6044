// The kernels a stream compiles together when it is built: each description
// with the aliasing its launches bind, prepared all at once, the unaliased
// ones on the runtime's compile threads and the aliased ones on background
// threads beside them, so no frame waits for a compile and what the device
// refuses is refused at creation.
//
// Owns: KernelRequest and prepare_together. Depends on: the GPU runtime's
// client only. Thread safety: uses the caller's client, which one thread uses
// at a time; background compiles touch no client.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lumivex/error.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::streams {

// One description with the aliasing its launches bind.
struct KernelRequest {
  gpu::KernelSpec spec;
  uint32_t alias_mask = 0;
};

// Prepares every request and returns them in order; the first failure names
// its kernel.
Result<std::vector<gpu::PreparedKernel>> prepare_together(gpu::GpuClient& client,
                                                          std::span<const KernelRequest> requests);

}  // namespace lumivex::core::streams
