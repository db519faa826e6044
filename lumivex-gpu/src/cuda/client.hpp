// Opening a CUDA client on a driver whose function table is already loaded.
// open_cuda() (backend.hpp) loads libcuda.so.1, requires NVRTC to load too,
// and calls this; tests call it with a table of their own.
//
// Owns: nothing beyond the client it returns. Depends on: backend.hpp,
// api.hpp. Thread safety: any thread; the returned client is used by one
// thread at a time.
#pragma once

#include <memory>

#include "backend.hpp"
#include "cuda/api.hpp"

namespace lumivex::gpu::cuda {

// Initialises the driver (cuInit), retains the device's primary context and
// creates the client's non-blocking stream. Unsupported for selectors other
// than Default (ordinal 0) and Discrete N (ordinal N); NoDevice when there is
// no device of that ordinal.
GpuResult<std::unique_ptr<detail::ClientImpl>> open_client(const DriverApi& api,
                                                           DeviceSelector device);

}  // namespace lumivex::gpu::cuda
