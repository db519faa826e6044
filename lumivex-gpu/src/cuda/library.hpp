// Run-time loading of the CUDA driver (libcuda.so.1) and NVRTC.
//
// Owns: the process's one handle of each library and its function table. The
// libraries stay loaded for the life of the process: buffers and modules may
// be released from any thread at any time, and unloading the driver under
// them would turn a late release into a crash. Depends on: api.hpp, types.hpp.
// Thread safety: the loaders may be called from any thread; each library is
// loaded once and the outcome (table or fault) is kept.
#pragma once

#include <string>

#include "cuda/api.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::cuda {

// The driver's function table, or DriverMissing when libcuda.so.1 is absent
// or lacks an entry point we call.
GpuResult<const DriverApi*> driver_api();

struct Nvrtc {
  NvrtcApi api{};
  int major = 0, minor = 0;
  std::string path;  // the file that was opened
};

// NVRTC, found under $CUDA_HOME and $CUDA_PATH (lib64, then lib), then by its
// versioned names on the loader's path, then under /usr/local/cuda and
// /usr/local/cuda-* (newest first). Its builtins library is loaded from the
// same folder, so compiling works where that folder is not on the loader's
// path. DriverMissing when none loads.
GpuResult<const Nvrtc*> nvrtc_library();

}  // namespace lumivex::gpu::cuda
