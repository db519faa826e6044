// The checking helper every driver call goes through, and move-only owners
// of the driver's handles (context, stream, device and pinned host memory,
// event, module).
//
// Owns: one handle per owner; a Context is shared by everything created in
// it, so a buffer or a read that outlives its client still releases into a
// live context. Depends on: api.hpp, types.hpp. Thread safety: the driver's
// calls are thread-safe; each owner is used by one thread at a time.
#pragma once

#include <memory>
#include <utility>

#include "cuda/api.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::cuda {

// A fault naming the call and the driver's error ("cuMemAlloc failed:
// CUDA_ERROR_OUT_OF_MEMORY (out of memory)"). Out-of-memory and missing-device
// errors keep their own kinds; others take `kind`.
GpuFault driver_fault(const DriverApi& api, CUresult result, const char* call,
                      GpuFault::Kind kind = GpuFault::Kind::Device);

inline GpuResult<void> check(const DriverApi& api, CUresult result, const char* call,
                             GpuFault::Kind kind = GpuFault::Kind::Device) {
  if (result == kCudaSuccess) return {};
  return std::unexpected(driver_fault(api, result, call, kind));
}

// The retained primary context of one device.
class Context {
 public:
  static GpuResult<std::shared_ptr<Context>> retain(const DriverApi& api, CUdevice device);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const DriverApi& api() const { return api_; }
  CUcontext get() const { return ctx_; }
  CUdevice device() const { return device_; }

 private:
  Context(const DriverApi& api, CUdevice device, CUcontext ctx)
      : api_(api), device_(device), ctx_(ctx) {}
  const DriverApi& api_;
  CUdevice device_;
  CUcontext ctx_;
};

// Makes a context current on this thread for the scope and restores the
// previous one, so a host application's own CUDA context is left as it was.
class ContextScope {
 public:
  explicit ContextScope(const Context& ctx)
      : api_(ctx.api()), pushed_(api_.cuCtxPushCurrent(ctx.get())) {}
  ~ContextScope() {
    if (pushed_ == kCudaSuccess) {
      CUcontext popped = nullptr;
      api_.cuCtxPopCurrent(&popped);
    }
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

  GpuResult<void> status() const { return check(api_, pushed_, "cuCtxPushCurrent"); }

 private:
  const DriverApi& api_;
  CUresult pushed_;
};

// Owner of one handle released by `Release` inside its context.
template <class H, CUresult (*DriverApi::*Release)(H)>
class Owned {
 public:
  Owned() = default;
  Owned(std::shared_ptr<Context> ctx, H handle) : ctx_(std::move(ctx)), h_(handle) {}
  Owned(Owned&& o) noexcept : ctx_(std::move(o.ctx_)), h_(std::exchange(o.h_, H{})) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      ctx_ = std::move(o.ctx_);
      h_ = std::exchange(o.h_, H{});
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  H get() const { return h_; }
  explicit operator bool() const { return h_ != H{}; }
  // Gives up ownership without releasing the handle.
  H release() { return std::exchange(h_, H{}); }

  void reset() {
    if (h_ != H{} && ctx_) {
      ContextScope scope(*ctx_);
      (ctx_->api().*Release)(h_);
    }
    h_ = H{};
  }

 private:
  std::shared_ptr<Context> ctx_;
  H h_{};
};

using Stream = Owned<CUstream, &DriverApi::cuStreamDestroy>;
using Event = Owned<CUevent, &DriverApi::cuEventDestroy>;
using Module = Owned<CUmodule, &DriverApi::cuModuleUnload>;
using DeviceMemory = Owned<CUdeviceptr, &DriverApi::cuMemFree>;
using HostMemory = Owned<void*, &DriverApi::cuMemFreeHost>;

}  // namespace lumivex::gpu::cuda
