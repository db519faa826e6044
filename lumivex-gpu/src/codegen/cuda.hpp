// CUDA C++ generation: turns a KernelSpec and its dialect body into one NVRTC
// translation unit (header comment, prelude, compile-time values, shared
// arrays, the kernel struct and the extern "C" entry point).
//
// Owns: the generated text and the CUDA prelude. Depends on: kernel.hpp and
// types.hpp only; never on the driver, NVRTC or any CUDA header (generation
// needs no toolkit). Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::codegen {

// Static __shared__ arrays may not exceed 48 KiB in one kernel. A kernel
// needing more takes its arrays from dynamic shared memory instead, which the
// loader must enable (opt-in) and each launch must size.
inline constexpr uint64_t kCudaStaticSharedLimit = 48u * 1024u;
inline bool cuda_uses_dynamic_shared(const KernelSpec& spec) {
  return spec.shared_bytes() > kCudaStaticSharedLimit;
}

// The full NVRTC source of one specialisation. Fails (Compile) on a name that
// is not an identifier, an int value beyond 32 bits, a non-finite float value,
// an empty shared array, or eight-lane subgroups in a workgroup whose size is
// not a multiple of eight.
GpuResult<std::string> generate_cuda(const KernelSpec& spec, uint32_t alias_mask,
                                     const KernelKey& key);

// The prelude text (types, built-ins, GLSL function names).
const char* cuda_prelude();

// GLSL reads an unsuffixed floating literal (1.0, 1e-3) as float, C++ as
// double; this appends the f so that arithmetic stays in single precision.
// Comments are left alone.
std::string cuda_float_literals(std::string_view source);

}  // namespace lumivex::gpu::codegen
