// Opening a CUDA client: open_cuda loads libcuda.so.1, requires NVRTC to
// load too, and opens the client on the driver's function table; tests open
// one on a table of their own.
//
// Owns: nothing beyond the client it returns. Depends on: backend/backend.hpp,
// api.hpp. Thread safety: any thread; the returned client is used by one
// thread at a time.
#pragma once

#include <memory>

#include "backend/backend.hpp"
#include "cuda/api.hpp"

namespace lumivex::gpu::cuda {

// A client of the CUDA device the selector names, on this machine's driver.
GpuResult<std::unique_ptr<backend::ClientImpl>> open_cuda(DeviceSelector device);

// Initialises the driver (cuInit), retains the device's primary context and
// creates the client's non-blocking stream. Unsupported for selectors other
// than Default (ordinal 0) and Discrete N (ordinal N); NoDevice when there is
// no device of that ordinal.
GpuResult<std::unique_ptr<backend::ClientImpl>> open_client(const DriverApi& api,
                                                            DeviceSelector device);

}  // namespace lumivex::gpu::cuda
