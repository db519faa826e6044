// The driver checking helper and the shared context; see driver.hpp.
#include "cuda/driver.hpp"

#include <string>

namespace lumivex::gpu::cuda {

GpuFault driver_fault(const DriverApi& api, CUresult result, const char* call,
                      GpuFault::Kind kind) {
  const char* name = nullptr;
  const char* text = nullptr;
  // A failed lookup leaves the pointer null, and the message falls back to the numeric code, or
  // omits the description.
  if (api.cuGetErrorName(result, &name) != kCudaSuccess || name == nullptr) name = nullptr;
  if (api.cuGetErrorString(result, &text) != kCudaSuccess || text == nullptr) text = nullptr;
  std::string what = std::string(call) + " failed: ";
  what += name != nullptr ? name : "CUDA error " + std::to_string(result);
  if (text != nullptr) what += std::string(" (") + text + ")";
  // The driver's code overrides the caller's kind: a module load that passes Compile still reports
  // OutOfMemory when memory ran out.
  if (result == kCudaErrorOutOfMemory) kind = GpuFault::Kind::OutOfMemory;
  if (result == kCudaErrorNoDevice || result == kCudaErrorInvalidDevice) {
    kind = GpuFault::Kind::NoDevice;
  }
  return GpuFault(kind, std::move(what));
}

GpuResult<std::shared_ptr<Context>> Context::retain(const DriverApi& api, CUdevice device) {
  CUcontext ctx = nullptr;
  if (auto ok = check(api, api.cuDevicePrimaryCtxRetain(&ctx, device), "cuDevicePrimaryCtxRetain");
      !ok) {
    return std::unexpected(ok.error());
  }
  // From here the Context owns the retain, and its destructor gives it back once the last shared
  // owner is gone.
  return std::shared_ptr<Context>(new Context(api, device, ctx));
}

Context::~Context() { api_.cuDevicePrimaryCtxRelease(device_); }

}  // namespace lumivex::gpu::cuda
