// GLSL 4.50 generation for Vulkan and its compilation to SPIR-V with shaderc.
//
// Owns: the generated GLSL text (header comment, version, extensions,
// workgroup size, compile-time values, dialect macros, buffer blocks, push
// constants, shared arrays, includes, body, main) and the shaderc options.
// Depends on: kernel.hpp, types.hpp and shaderc; never on a Vulkan driver.
// Thread safety: pure functions; compiles share one process-wide shaderc
// compiler, which is safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::codegen {

// The full GLSL source of one specialisation. Fails (Compile) on a name that
// is not an identifier, an int value beyond 32 bits, a non-finite float value
// or an empty shared array.
GpuResult<std::string> generate_glsl(const KernelSpec& spec, uint32_t alias_mask,
                                     const KernelKey& key);

// SPIR-V words as bytes, or a Compile fault with shaderc's log whose cause
// holds the numbered source.
GpuResult<std::vector<std::byte>> compile_glsl(const KernelSpec& spec, const std::string& source);

// Compiler and options, for the on-disk cache key.
std::string glsl_compiler_identity();

}  // namespace lumivex::gpu::codegen
