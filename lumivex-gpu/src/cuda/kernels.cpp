// Module loading; see kernels.hpp.
#include "cuda/kernels.hpp"

#include <string>

#include "codegen/cuda.hpp"
#include "cuda/ptx.hpp"

namespace lumivex::gpu::cuda {

// Checks what the host already knows first, then loads the module, then checks the limits that
// only the compiled function reveals. A kernel is returned only when all of them hold.
GpuResult<std::unique_ptr<backend::Kernel>> CudaKernels::load(const KernelSpec& spec,
                                                              std::span<const std::byte> blob) {
  auto ptx = ptx_for_kernel(blob, spec.name);
  if (!ptx) return std::unexpected(ptx.error());
  const uint32_t dims[3] = {spec.group.x, spec.group.y, spec.group.z};
  for (int a = 0; a < 3; ++a) {
    // Each axis has its own limit, apart from the total checked below: with a limit of 64 on z, a
    // group of 1 x 1 x 128 fails here although it has only 128 threads.
    if (dims[a] > info_.max_block_dim[a]) {
      return fault(GpuFault::Kind::Limit, "kernel " + spec.name + ": workgroup size " +
                                              std::to_string(dims[a]) + " on axis " + "xyz"[a] +
                                              " exceeds the device's limit " +
                                              std::to_string(info_.max_block_dim[a]));
    }
  }
  const DriverApi& api = ctx_->api();
  // Module calls act on the thread's current context, so this must precede them. It lasts until
  // return, which puts the caller's context back.
  ContextScope scope(*ctx_);
  if (auto ok = scope.status(); !ok) return std::unexpected(ok.error());

  char log[8192] = {};
  int options[2] = {kJitErrorLogBuffer, kJitErrorLogBufferSizeBytes};
  // The driver takes the size as an integer stored in the pointer itself, not as an address.
  // Passing 8191 of the 8192 zeroed bytes keeps a NUL at the end of the log.
  void* values[2] = {log, reinterpret_cast<void*>(static_cast<uintptr_t>(sizeof log - 1))};
  CUmodule raw = nullptr;
  if (CUresult r = api.cuModuleLoadDataEx(&raw, ptx->c_str(), 2, options, values);
      r != kCudaSuccess) {
    GpuFault f = driver_fault(api, r, "cuModuleLoadDataEx", GpuFault::Kind::Compile);
    std::string message = "kernel " + spec.name + " does not load";
    Error cause = log[0] != '\0' ? Error(f.message(), Error(log)) : f.error();
    return std::unexpected(GpuFault(f.kind(), Error(std::move(message), std::move(cause))));
  }
  auto kernel = std::make_unique<CudaKernel>();
  // The module gets its owner before anything else can fail, so each early return below unloads
  // it.
  kernel->module = std::make_shared<const Module>(ctx_, raw);
  if (auto ok = check(api, api.cuModuleGetFunction(&kernel->function, raw, spec.name.c_str()),
                      "cuModuleGetFunction", GpuFault::Kind::Compile);
      !ok) {
    return std::unexpected(ok.error());
  }
  int max_threads = 0;
  if (auto ok = check(
          api, api.cuFuncGetAttribute(&max_threads, kFuncAttrMaxThreadsPerBlock, kernel->function),
          "cuFuncGetAttribute");
      !ok) {
    return std::unexpected(ok.error());
  }
  // This limit belongs to the compiled function and can be lower than the device's, as it depends
  // on the registers the code uses. If it is 768, a group of 32 x 32 x 1 (1024 threads) is refused
  // even when each axis fits.
  if (spec.group.count() > static_cast<uint32_t>(max_threads)) {
    return fault(GpuFault::Kind::Limit, "kernel " + spec.name + ": workgroup of " +
                                            std::to_string(spec.group.count()) +
                                            " threads exceeds the " + std::to_string(max_threads) +
                                            " its compiled form allows on this device");
  }
  if (codegen::cuda_uses_dynamic_shared(spec)) {
    const uint64_t bytes = spec.shared_bytes();
    // Checked before the cast to int below: the limit itself came from an int attribute, so a size
    // that passes fits.
    if (bytes > info_.props.max_shared_bytes) {
      return fault(GpuFault::Kind::Limit, "kernel " + spec.name + ": shared memory " +
                                              std::to_string(bytes) +
                                              " bytes exceeds the device's limit " +
                                              std::to_string(info_.props.max_shared_bytes));
    }
    if (auto ok = check(api,
                        api.cuFuncSetAttribute(kernel->function, kFuncAttrMaxDynamicSharedBytes,
                                               static_cast<int>(bytes)),
                        "cuFuncSetAttribute", GpuFault::Kind::Limit);
        !ok) {
      return std::unexpected(ok.error());
    }
    // Kept with the kernel because the amount of dynamic shared memory is also an argument of
    // every launch.
    kernel->dynamic_shared = static_cast<unsigned>(bytes);
  }
  kernel->spec = spec;
  return std::unique_ptr<backend::Kernel>(std::move(kernel));
}

}  // namespace lumivex::gpu::cuda
