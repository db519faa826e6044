// GLSL 4.50 generation for Vulkan, its compilation to SPIR-V with shaderc,
// and the checks of what that compile made.
//
// Owns: the generated GLSL text (header comment, version, extensions,
// workgroup size, compile-time values, dialect macros, buffer blocks, push
// constants, shared arrays, includes, body, main), the shaderc options and
// the order of the checks of a compiled module. Depends on: kernel.hpp,
// types.hpp, spirv_interface.hpp, spirv_array_args.hpp and shaderc; never on
// a Vulkan driver.
// The Vulkan back end's Compiler (backend/backend.hpp) is these functions.
// Thread safety: pure functions; compiles share one process-wide shaderc
// compiler, set up once (set_up_glsl) and then safe to use from several
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::backend {
class Compiler;
}  // namespace lumivex::gpu::backend

namespace lumivex::gpu::codegen {

// The names the generated text gives what the interface check of a compiled
// module (spirv_interface.hpp) reads back by name: a bound buffer's block, a
// buffer's block behind its address, the push constants' block; and the
// name a dialect name is declared under (lmx_<name> for a word GLSL
// reserves).
inline constexpr char kBufferBlockPrefix[] = "LmxBuffer_";
inline constexpr char kReferenceBlockPrefix[] = "LmxRef_";
// The uniform texel buffer of a buffer read as texels (BufferParam::texels).
inline constexpr char kTexelsPrefix[] = "lmx_texels_";
inline constexpr char kScalarsBlock[] = "LmxScalars";
std::string glsl_name(const std::string& name);

// The full GLSL source of one specialisation. Fails (Compile) on a name that
// is not an identifier, an int value beyond 32 bits, a non-finite float value
// or an empty shared array.
GpuResult<std::string> generate_glsl(const KernelSpec& spec, uint32_t alias_mask,
                                     const KernelKey& key);

// The process-wide compiler's set-up: made, and glslang's tables of built-ins
// built by a compile of a small kernel, while no other compile runs. Runs
// once, on a compile thread (the first compile does it if nobody did); later
// calls return its outcome at once. A set-up that ran out of memory inside
// glslang fails every later compile of the process with that reason.
GpuResult<void> set_up_glsl();
bool glsl_is_set_up();

// SPIR-V words as bytes, or a fault saying why: a Compile fault with
// shaderc's log, an OutOfMemory fault when memory ran out. Compiled without
// SPIR-V's own optimisation, private arrays then passed to functions in
// place (spirv_array_args.hpp).
GpuResult<std::vector<std::byte>> compile_glsl(const KernelSpec& spec, const std::string& source);

// The checks of a module compile_glsl made, before it is stored or used
// (spirv_interface.hpp): its interface against `spec`, then the validator.
// An error names the kernel and the check that failed, its cause says why.
Result<void> check_compiled_spirv(const KernelSpec& spec, std::span<const std::byte> module);

// Compiler and options, for the on-disk cache key.
std::string glsl_compiler_identity();

// The Vulkan back end's compiler: GLSL generated here, compiled with shaderc;
// it lives for the process and needs no device.
const backend::Compiler& vulkan_compiler();

}  // namespace lumivex::gpu::codegen
