// The check of a SPIR-V module from the kernel cache against the kernel's
// description, before a driver sees it. A cache entry carries a checksum
// over its own bytes, which a faulty copy tool (or a file put under another
// kernel's name with its header remade) keeps; another kernel's code run on
// this kernel's buffers changes the output silently, and a module that
// reaches a resource the pipeline's layout lacks (a storage image in set 1)
// crashes the driver. So a loaded module must declare exactly the interface
// the generator declares for the description, read as the driver runs it
// (spirv_module.hpp): the entry point "main" with the description's
// workgroup size; and every variable outside function storage one the
// description declares: each bound buffer at set 0 and its own binding, its
// block (known by the name the generator gives it) of one runtime array of
// its elements at offset 0 with their stride, or, for a buffer read as
// texels, its texel buffer of floats (known by its variable's name); at most one push-constant
// block laid out member by member as the arguments are (the buffers'
// addresses, then the scalars); each shared array with its element and
// length; inputs only the compute built-ins the dialect offers. Anything
// else refuses the module, and the cache builds the kernel again. And the
// module may cost a driver no more than the kernel's own, as its text bounds
// it (glsl_bounds.hpp, within twice the kernel's own module): its largest
// type, its composite and null constants, its function variables and calls
// along the call tree with each function counted at every call, and its code
// so counted (spirv_cost.hpp measures them); a type this check cannot size
// refuses it too. Decoration groups, which make a validator or driver spend
// the product of their decorations and targets, are refused as they are read
// (spirv_module.hpp). The checks run in that order, the validator last: a
// chain of structs of 2^26 floats costs the validator 10 s alone.
//
// What this cannot see: a module that computes something else through the
// kernel's own interface (other code over the same buffers, names and
// layout) reads exactly like the kernel's, and only compiling the kernel
// again could tell them apart. The cache's files are the user's own
// (cache_dir.hpp refuses what others could write); the check stops damage
// and mix-ups from crashing the driver or running another kernel's code,
// not a forger with the user's rights: the checks are in proportion to
// corruption and modules from elsewhere (another build's, another kernel's).
// A loop that runs long (or that the driver is asked to unroll a million
// times) is such other code.
//
// Owns: the comparison, the bound on a module's size, the comparison of its
// cost with its text's bounds, and the full validation of a module by
// SPIRV-Tools. Depends on: spirv_module.hpp, spirv_cost.hpp, glsl.hpp (the
// names it declares), glsl_bounds.hpp, kernel.hpp, SPIRV-Tools. Thread
// safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codegen/glsl_bounds.hpp"
#include "lumivex/gpu/kernel.hpp"
#include "lumivex/gpu/types.hpp"

namespace lumivex::gpu::codegen {

// Success when the module's interface is the one the generator declares for
// `spec` and its cost is within `bounds`, the kernel text's (above);
// otherwise an error saying what differs, or that the bytes are not a
// SPIR-V module.
Result<void> check_spirv_interface(const KernelSpec& spec, std::span<const std::byte> module,
                                   const ModuleBounds& bounds);

// The most bytes the compiled module of a kernel whose generated text is
// `text_bytes` long may have: 16 bytes of SPIR-V per byte of text, and
// 64 KiB. Every kernel of the registry compiles (without SPIR-V
// optimisation) to at most 5.5 bytes per byte of text, collab_fused to 2.1
// (127 KiB from 61 KiB, a bound of 1 MiB); so the bound leaves room for
// three times the densest kernel, and a module of many megabytes, which
// costs the validator and the driver seconds and gigabytes before either
// refuses it, is refused by its size alone.
uint64_t largest_spirv_bytes(size_t text_bytes);

// Success when SPIRV-Tools' validator accepts the module for Vulkan 1.1;
// otherwise its first complaint. A module whose interface reads right can
// still be nonsense that crashes a driver (or the validation layer) when its
// pipeline is created.
Result<void> validate_spirv(std::span<const std::byte> module);

}  // namespace lumivex::gpu::codegen
