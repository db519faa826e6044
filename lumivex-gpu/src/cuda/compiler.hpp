// The CUDA Compiler: generated CUDA C++ compiled to PTX with NVRTC for one
// virtual architecture.
//
// Owns: the NVRTC options of one target. Depends on: backend.hpp, library.hpp,
// codegen/cuda.hpp; needs no driver and no device. Thread safety: const after
// construction; compile() may run on several threads at once (each call has
// its own NVRTC program).
#pragma once

#include <string>
#include <vector>

#include "backend/backend.hpp"

namespace lumivex::gpu::cuda {

// The architecture offline compilation targets; the oldest that current
// NVRTC releases still accept.
inline constexpr int kBaselineArch = 75;

class NvrtcCompiler final : public backend::Compiler {
 public:
  // `arch` as major*10 + minor, e.g. 75 for compute_75.
  explicit NvrtcCompiler(int arch);

  GpuResult<std::string> generate(const KernelSpec& spec, uint32_t alias_mask,
                                  const KernelKey& key) const override;
  std::string identity() const override;
  GpuResult<std::vector<std::byte>> compile(const KernelSpec& spec,
                                            const std::string& source) const override;

  // The options used for a kernel (exact kernels add -fmad=false).
  std::vector<std::string> options(bool exact) const;
  int arch() const { return arch_; }

 private:
  int arch_;
};

// The newest architecture NVRTC can target that does not exceed the device's
// compute capability (so a device newer than the installed NVRTC still gets
// PTX its driver can JIT); 0 when NVRTC targets none that old. The device's
// own when NVRTC cannot list them.
int nvrtc_arch_for(int device_arch);

// Offline CUDA compiler for the baseline architecture; the NVRTC library is
// loaded on first use, so this fails cleanly (DriverMissing) without it.
const backend::Compiler& cuda_compiler();

}  // namespace lumivex::gpu::cuda
