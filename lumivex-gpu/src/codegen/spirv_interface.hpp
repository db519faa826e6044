// The checks of a SPIR-V module the compiler has just made of a kernel,
// before it is stored in the kernel cache or handed to a driver: its
// interface against the kernel's description, and SPIRV-Tools' validator.
// Each module is checked once, where it is made; the cache's entries are
// then trusted on their header, key and checksum (cache/disk_cache.hpp).
//
// The interface is read as the driver runs it (spirv_module.hpp): the entry
// point "main" with the description's workgroup size; and every variable
// outside function storage one the description declares: each bound buffer
// at set 0 and its own binding, its block (known by the name the generator
// gives it) of one runtime array of its elements at offset 0 with their
// stride, or, for a buffer read as texels, its texel buffer of floats (known
// by its variable's name); at most one push-constant block laid out member
// by member as the arguments are (the buffers' addresses, then the
// scalars); each shared array with its element and length; inputs only the
// compute built-ins the dialect offers. The pipeline's layout is made from
// the description, not from the module, so a generator and a description
// that drift apart (a body that declares a resource of its own, a binding
// numbered twice) would otherwise run on buffers the launch did not mean,
// or reach one the layout lacks, which crashes the driver. The validator
// catches what glslang or the pass after it (spirv_array_args.hpp) might get
// wrong in the code itself.
//
// Owns: the comparison and the validation. Depends on: spirv_module.hpp,
// glsl.hpp (the names it declares), kernel.hpp, SPIRV-Tools. Thread safety:
// pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::codegen {

// Success when the module's interface is the one the generator declares for
// `spec`; otherwise an error saying what differs, or that the bytes are not
// a SPIR-V module.
Result<void> check_spirv_interface(const KernelSpec& spec, std::span<const std::byte> module);

// Success when SPIRV-Tools' validator accepts the module for Vulkan 1.1;
// otherwise its first complaint. A module whose interface reads right can
// still be nonsense that crashes a driver (or the validation layer) when its
// pipeline is created.
Result<void> validate_spirv(std::span<const std::byte> module);

}  // namespace lumivex::gpu::codegen
